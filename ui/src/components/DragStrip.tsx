import type { MouseEvent } from "react";
import { startDragging, toggleMaximize } from "../bridge";

// Presses on these start their own action, not a window move.
const CLICKABLE = "button, a, input, select, textarea, label, [role='button'], [role='tab'], [contenteditable]";

/**
 * Mouse-down handler of a window-drag region: a primary press moves the window, a double click
 * toggles maximising, and presses on clickable elements inside the region are left to them.
 */
export function dragRegionMouseDown(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  const target = event.target instanceof Element ? event.target : null;
  const clickable = target?.closest(CLICKABLE);
  if (clickable && event.currentTarget.contains(clickable)) return;
  event.preventDefault();
  const action = event.detail === 2 ? toggleMaximize() : startDragging();
  action.catch((error: unknown) => console.warn("Failed to move the window:", error));
}

/** The strip along the top of the window that moves it; 80 px on the left stay free for the window buttons. */
export function DragStrip() {
  return (
    <div
      aria-hidden="true"
      data-drag-region=""
      className="fixed top-0 right-0 left-20 z-50 h-8"
      onMouseDown={dragRegionMouseDown}
    />
  );
}
