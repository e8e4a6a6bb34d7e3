import { useEffect, useRef, type RefObject } from "react";

/** True while the calling component is shown; replies that come later are dropped by checking it. */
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
