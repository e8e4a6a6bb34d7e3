import { invoke } from "../bridge";
import type { Settings } from "./settings";

/** The page's readers of the settings at start, each of which asks once when it mounts. */
export type StartReader = "language" | "appearance";

let early: Promise<Settings> | undefined;
const taken = new Set<StartReader>();

/**
 * Sends `get_settings` at once, from the page's small first script, so that the answer is on its
 * way while the rest of the page's code still loads.
 */
export function requestInitialSettings(): void {
  early ??= invoke<Settings>("get_settings");
  // Nobody may be listening yet; a failure is seen by whoever takes the answer.
  early.catch(() => undefined);
}

/**
 * `get_settings` for one start reader: the early answer the first time that reader asks, and a
 * fresh call every later time (a remounted reader must not see the settings of the page's start).
 */
export function startSettings(reader: StartReader): Promise<Settings> {
  if (early && !taken.has(reader)) {
    taken.add(reader);
    return early;
  }
  return invoke<Settings>("get_settings");
}
