import { useEffect, useState } from "react";
import { startSettings } from "./initialSettings";
import { onSettingsChanged, type Settings } from "./settings";

export type Appearance = "auto" | "light" | "dark";
export type Theme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function normalizeAppearance(value: unknown): Appearance {
  return value === "light" || value === "dark" ? value : "auto";
}

function darkMediaQuery(): MediaQueryList | undefined {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : undefined;
}

/** The theme an appearance shows now; "auto" follows the system, and no media queries is light. */
export function effectiveTheme(value: unknown): Theme {
  const appearance = normalizeAppearance(value);
  if (appearance !== "auto") return appearance;
  return darkMediaQuery()?.matches ? "dark" : "light";
}

/** Puts `data-appearance` and `data-theme` on the html element; the stylesheet does the rest. */
export function applyAppearance(value: unknown): void {
  const root = document.documentElement;
  root.setAttribute("data-appearance", normalizeAppearance(value));
  root.setAttribute("data-theme", effectiveTheme(value));
}

function appearanceOf(settings: Settings | null | undefined): Appearance {
  return normalizeAppearance(settings?.general?.appearance);
}

/**
 * Keeps the html element's theme in step with the `appearance` setting of every window and,
 * while that is "auto", with the system's colour scheme.
 */
export function useAppearanceFollower(): void {
  const [appearance, setAppearance] = useState<Appearance>("auto");

  useEffect(() => {
    let alive = true;
    // Once a change has arrived, a slower first reply can only be older: it is dropped.
    let changed = false;
    let unlisten: (() => void) | undefined;
    startSettings("appearance").then(
      (settings) => {
        if (alive && !changed) setAppearance(appearanceOf(settings));
      },
      () => {
        if (alive && !changed) setAppearance("auto");
      },
    );
    onSettingsChanged(
      (settings) => {
        if (!alive) return;
        changed = true;
        setAppearance(appearanceOf(settings));
      },
      { includeOwn: true },
    ).then(
      (stop) => {
        if (alive) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.warn("Failed to follow appearance changes:", error),
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    applyAppearance(appearance);
    const query = appearance === "auto" ? darkMediaQuery() : undefined;
    if (!query) return;
    const follow = () => applyAppearance("auto");
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [appearance]);
}
