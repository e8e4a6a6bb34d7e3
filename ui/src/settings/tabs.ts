export const TAB_IDS = ["general", "dictation", "text", "permissions", "about"] as const;
export type TabId = (typeof TAB_IDS)[number];

export function isTabId(value: unknown): value is TabId {
  return typeof value === "string" && (TAB_IDS as readonly string[]).includes(value);
}

/** The tab named by the page's `settingsTab` query parameter, or General. */
export function initialTab(search: string): TabId {
  const named = new URLSearchParams(search).get("settingsTab");
  return isTabId(named) ? named : "general";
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
