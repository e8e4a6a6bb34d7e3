import { useEffect } from "react";

/**
 * Puts `data-window` = `name` on the html and body elements while the calling component is
 * shown; the stylesheet makes a "status-hud" page transparent.
 */
export function useWindowMarker(name: string): void {
  useEffect(() => {
    const elements = [document.documentElement, document.body];
    for (const element of elements) element.setAttribute("data-window", name);
    return () => {
      for (const element of elements) element.removeAttribute("data-window");
    };
  }, [name]);
}
