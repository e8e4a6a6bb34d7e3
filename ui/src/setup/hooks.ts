import { useEffect, useRef, type RefObject } from "react";
import { listen, type BridgeEvent } from "../bridge";

/** True while the calling component is shown; replies that arrive after that are dropped. */
export function useAlive(): RefObject<boolean> {
  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

/**
 * Subscribes to `event` for as long as the calling component is shown. A subscription that
 * completes after the component went away is undone at once, and no event reaches a gone one.
 */
export function useBridgeEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | undefined;
    listen<T>(event, ({ payload }: BridgeEvent<T>) => {
      if (!gone) latest.current(payload);
    }).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      (error: unknown) => console.warn(`Failed to subscribe to ${event}:`, error),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event]);
}

/** Moves the keyboard focus to the element whenever `when` becomes true. */
export function useFocusWhen<T extends HTMLElement>(when: boolean): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  useEffect(() => {
    if (when) ref.current?.focus();
  }, [when]);
  return ref;
}
