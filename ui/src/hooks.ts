import { useEffect, useRef, useState, type RefObject } from "react";
import { listen, type Unlisten } from "./bridge";

/** A console warning text for a failed subscription, written before the error; null says nothing. */
export type Failure = string | null;

/**
 * Takes charge of a subscription that may still be on its way. The returned function undoes it:
 * at once when it is in place, as soon as it completes when it is not. A failed subscription is
 * written to the console as the warning `failure` with the error.
 */
export function keepSubscription(subscription: Promise<Unlisten>, failure: Failure): Unlisten {
  let stopped = false;
  let unlisten: Unlisten | undefined;
  subscription.then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (error: unknown) => {
      if (failure !== null) console.warn(failure, error);
    },
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = undefined;
  };
}

/** True while the calling component is shown; replies that arrive after that are dropped by checking it. */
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
 * Subscribes with `subscribe` for as long as the calling component is shown, and subscribes again
 * when `key` changes. What it delivers goes to the handler of the latest render; nothing reaches a
 * gone component, and a subscription that completes after it went away is undone at once.
 */
export function useSubscription<T>(
  subscribe: (deliver: (value: T) => void) => Promise<Unlisten>,
  handler: (value: T) => void,
  key: unknown,
  failure: Failure,
): void {
  const latest = useRef({ subscribe, handler, failure });
  latest.current = { subscribe, handler, failure };
  useEffect(() => {
    let gone = false;
    const stop = keepSubscription(
      latest.current.subscribe((value) => {
        if (!gone) latest.current.handler(value);
      }),
      latest.current.failure,
    );
    return () => {
      gone = true;
      stop();
    };
  }, [key]);
}

/** `useSubscription` to the payloads of the native side's `event`. */
export function useBridgeEvent<T>(
  event: string,
  handler: (payload: T) => void,
  failure: Failure = `Failed to subscribe to ${event}:`,
): void {
  useSubscription<T>((deliver) => listen<T>(event, ({ payload }) => deliver(payload)), handler, event, failure);
}

export interface Followed<T> {
  /** Asks for the value once when the component is shown; it maps its own failure to a value. */
  first: () => Promise<T>;
  /** Subscribes to the changes of the value. */
  follow: (deliver: (value: T) => void) => Promise<Unlisten>;
  /** The warning when `follow` fails. */
  failure: Failure;
  /** False: neither asks nor follows, and the value stays the initial one (default true). */
  enabled?: boolean;
}

/**
 * A value asked for when the calling component is shown and followed while it is. Once a change
 * has arrived, a slower first answer can only be older: it is dropped. Answers and changes that
 * come after the component went away are dropped, and a late subscription is undone at once.
 */
export function useFollowed<T>(initial: T | (() => T), source: Followed<T>): T {
  const [value, setValue] = useState<T>(initial);
  const latest = useRef(source);
  latest.current = source;
  const enabled = source.enabled ?? true;
  useEffect(() => {
    if (!enabled) return;
    const { first, follow, failure } = latest.current;
    let gone = false;
    let changed = false;
    first().then(
      (answer) => {
        if (!gone && !changed) setValue(() => answer);
      },
      () => {},
    );
    const stop = keepSubscription(
      follow((next) => {
        if (gone) return;
        changed = true;
        setValue(() => next);
      }),
      failure,
    );
    return () => {
      gone = true;
      stop();
    };
  }, [enabled]);
  return value;
}

/** Moves the keyboard focus to the element whenever `when` becomes true. */
export function useFocusWhen<T extends HTMLElement>(when: boolean): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  useEffect(() => {
    if (when) ref.current?.focus();
  }, [when]);
  return ref;
}
