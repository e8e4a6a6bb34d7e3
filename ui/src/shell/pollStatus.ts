import { useEffect } from "react";
import { onFocusChanged } from "../bridge";
import { keepSubscription } from "../hooks";

export interface PollOptions {
  /** Also run every `intervalMs` milliseconds (default false). */
  pollWhile?: boolean;
  /** The period of the timer; 0 or less means no timer (default 1000). */
  intervalMs?: number;
}

/**
 * Runs `check` now, on every focus of the page, whenever the document becomes visible, whenever
 * the framework reports that the window gained focus, and on a timer while `pollWhile` holds.
 * Returns the function that stops every trigger; a focus subscription that completes after
 * that is undone at once.
 */
export function pollStatus(
  check: () => unknown,
  { pollWhile = false, intervalMs = 1000 }: PollOptions = {},
): () => void {
  let stopped = false;
  const run = () => {
    if (!stopped) check();
  };
  const onVisibility = () => {
    if (document.visibilityState === "visible") run();
  };

  run();
  window.addEventListener("focus", run);
  document.addEventListener("visibilitychange", onVisibility);
  const stopFocus = keepSubscription(
    onFocusChanged(({ payload }) => {
      if (payload === true) run();
    }),
    "Failed to subscribe to window focus changes:",
  );
  const timer = pollWhile && intervalMs > 0 ? setInterval(run, intervalMs) : undefined;

  return () => {
    stopped = true;
    window.removeEventListener("focus", run);
    document.removeEventListener("visibilitychange", onVisibility);
    if (timer !== undefined) clearInterval(timer);
    stopFocus();
  };
}

/**
 * `pollStatus` for as long as the calling component is shown. A change of `check`, `pollWhile`
 * or `intervalMs` restarts every trigger, including the immediate run, so callers pass a stable
 * `check` (useCallback) unless they mean that.
 */
export function usePollStatus(check: () => unknown, options: PollOptions = {}): void {
  const { pollWhile = false, intervalMs = 1000 } = options;
  useEffect(() => pollStatus(check, { pollWhile, intervalMs }), [check, pollWhile, intervalMs]);
}
