import { useEffect } from "react";
import { useFollowed } from "../hooks";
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
  const appearance = useFollowed<Appearance>("auto", {
    first: () => startSettings("appearance").then(appearanceOf, () => "auto"),
    follow: (deliver) => onSettingsChanged((settings) => deliver(appearanceOf(settings)), { includeOwn: true }),
    failure: "Failed to follow appearance changes:",
  });

  useEffect(() => {
    applyAppearance(appearance);
    const query = appearance === "auto" ? darkMediaQuery() : undefined;
    if (!query) return;
    const follow = () => applyAppearance("auto");
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [appearance]);
}
