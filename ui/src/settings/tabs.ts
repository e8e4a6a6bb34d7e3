export const TAB_IDS = ["general", "dictation", "text", "permissions", "about"] as const;
export type TabId = (typeof TAB_IDS)[number];

export function isTabId(value: unknown): value is TabId {
  return typeof value === "string" && (TAB_IDS as readonly string[]).includes(value);
}

/**
 * The tab the page opens at: the one its `settingsTab` query parameter names, else `previous`
 * (the tab this window showed before its page was built again), else General.
 */
export function initialTab(search: string, previous: unknown = null): TabId {
  const named = new URLSearchParams(search).get("settingsTab");
  if (isTabId(named)) return named;
  return isTabId(previous) ? previous : "general";
}

const SHOWN_TAB_KEY = "vormel.settings.shownTab";

/**
 * The tab this window's page showed last, or null. The pages' storage lives in memory for as
 * long as the program runs, beyond the page that wrote it.
 */
export function previousTab(): string | null {
  try {
    return window.localStorage.getItem(SHOWN_TAB_KEY);
  } catch {
    return null;
  }
}

/** Remembers `tab` as the one shown, for a page built again in the same window. */
export function rememberTab(tab: TabId): void {
  try {
    window.localStorage.setItem(SHOWN_TAB_KEY, tab);
  } catch {
    // Without storage a rebuilt page opens at General, as a new window does.
  }
}

/** The tab a navigation key selects from `current`, wrapping round; null for any other key. */
export function tabForKey(current: TabId, key: string): TabId | null {
  const index = TAB_IDS.indexOf(current);
  const last = TAB_IDS.length - 1;
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return TAB_IDS[index === last ? 0 : index + 1];
    case "ArrowLeft":
    case "ArrowUp":
      return TAB_IDS[index === 0 ? last : index - 1];
    case "Home":
      return TAB_IDS[0];
    case "End":
      return TAB_IDS[last];
    default:
      return null;
  }
}
