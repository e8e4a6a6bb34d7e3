import type { MainView } from "./decideMainView";
import { isReachable, type NavigationState } from "./steps";

/**
 * Where the main window's page starts. The window lets its page go while it is hidden; a page
 * built again shows what the window showed (the view, the assistant's step and its completed
 * steps) instead of deciding afresh, unless its `setupStep` query asks for a step, which opens
 * the assistant there as "setup://open-step" would.
 */
export type MainStart =
  | { kind: "decide" }
  | { kind: "requested"; view: MainView }
  | { kind: "kept"; view: MainView; navigation?: NavigationState };

const KEY = "vormel.main.shown";

export function mainStart(search: string, kept: string | null): MainStart {
  const asked = Number(new URLSearchParams(search).get("setupStep") ?? Number.NaN);
  if (isReachable(asked)) return { kind: "requested", view: { kind: "onboarding", initialStep: asked } };
  let shown: unknown;
  try {
    shown = kept === null ? null : JSON.parse(kept);
  } catch {
    shown = null;
  }
  if (typeof shown !== "object" || shown === null) return { kind: "decide" };
  const record = shown as { kind?: unknown; current?: unknown; completed?: unknown };
  if (record.kind === "home") return { kind: "kept", view: { kind: "home" } };
  if (record.kind !== "onboarding" || !isReachable(record.current)) return { kind: "decide" };
  const completed = Array.isArray(record.completed) ? record.completed.filter(isReachable) : [];
  return {
    kind: "kept",
    view: { kind: "onboarding", initialStep: record.current },
    navigation: { current: record.current, completed: new Set(completed) },
  };
}

/** What this window's page showed before, or null (the pages' storage lasts as long as the program runs). */
export function keptMainShown(): string | null {
  try {
    return window.localStorage.getItem(KEY);
  } catch {
    return null;
  }
}

/** Remembers what the page shows, for a page built again in the same window. */
export function keepMainShown(view: MainView, navigation?: NavigationState): void {
  const shown =
    view.kind === "home"
      ? { kind: "home" }
      : {
          kind: "onboarding",
          current: navigation?.current ?? view.initialStep,
          completed: [...(navigation?.completed ?? [])],
        };
  try {
    window.localStorage.setItem(KEY, JSON.stringify(shown));
  } catch {
    // Without storage a page built again decides its view afresh, as a new window does.
  }
}
