import { invoke, listen } from "../bridge";
import { useFollowed } from "../hooks";
import { DEFAULT_ACCELERATOR, shortcutKeys } from "./formatShortcut";

/** The accelerator registered now; null when none is, undefined while the native side has not said. */
export type ActiveShortcut = string | null | undefined;

const activeOf = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** Asks which accelerator is registered now; a native side that cannot say answers undefined. */
export function queryActiveShortcut(): Promise<ActiveShortcut> {
  return invoke<unknown>("active_shortcut").then(activeOf, () => undefined);
}

/**
 * True when the keys of the settings (null meaning the default) are known not to be the ones
 * registered: then no text may tell the user to press them. Not yet known counts as working.
 * Two spellings of the same keys are the same shortcut, as the native side counts them.
 */
export function shortcutUnavailable(active: ActiveShortcut, accelerator: string | null): boolean {
  if (active === undefined) return false;
  if (active === null) return true;
  const wanted = accelerator ?? DEFAULT_ACCELERATOR;
  if (active === wanted) return false;
  const keys = shortcutKeys(wanted);
  return keys === undefined || shortcutKeys(active) !== keys;
}

/** The accelerator registered now, following every change the native side reports. */
export function useActiveShortcut(): ActiveShortcut {
  // A change reported by event is newer than the answer to a question asked before it.
  return useFollowed<ActiveShortcut>(undefined, {
    first: queryActiveShortcut,
    follow: (deliver) => listen<unknown>("shortcut://active", ({ payload }) => deliver(activeOf(payload))),
    failure: null,
  });
}
