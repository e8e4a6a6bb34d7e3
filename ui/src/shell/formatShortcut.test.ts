// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { formatShortcut, shortcutKeys } from "./formatShortcut";

describe("formatShortcut", () => {
  it.each<[string | null | undefined, string]>([
    ["Alt+Space", "Alt+Space"],
    ["Control+Command+D", "Ctrl+Super+D"],
    ["Shift+Tab", "Shift+Tab"],
    ["", "Alt+Space"],
    ["   ", "Alt+Space"],
    ["+", "Alt+Space"],
    [" + + ", "Alt+Space"],
    [null, "Alt+Space"],
    [undefined, "Alt+Space"],
    ["Command+Shift+K", "Shift+Super+K"],
    ["Shift+Command+Alt+Control+K", "Ctrl+Alt+Shift+Super+K"],
    ["Cmd+K", "Super+K"],
    ["Super+K", "Super+K"],
    ["Ctrl+Option+K", "Ctrl+Alt+K"],
    ["Alt+Enter", "Alt+Enter"],
    ["F5", "F5"],
    ["Alt+F5", "Alt+F5"],
    ["Space", "Space"],
    [" Control + a ", "Ctrl+A"],
    // Letter case and blanks do not change the keys: one spelling for all of them.
    [" alt + space ", "Alt+Space"],
    ["control+k", "Ctrl+K"],
    ["OPTION+shift+e", "Alt+Shift+E"],
    ["cmd+control+d", "Ctrl+Super+D"],
    ["alt+esc", "Alt+Esc"],
    ["Ctrl+return", "Ctrl+Enter"],
    // A text that names no shortcut is shown as written, not as the keys it resembles.
    ["Alt+Alt+x", "Alt+Alt+X"],
    ["Ctrl+Ctrl+E", "Ctrl+Ctrl+E"],
    ["Alt+Option+V", "Alt+Alt+V"],
    ["Alt++Space", "Alt+Space"],
    ["Alt+Escape", "Alt+Esc"],
    ["Alt+Backspace", "Alt+Backspace"],
    ["Control+Up", "Ctrl+↑"],
    ["Control+Down", "Ctrl+↓"],
    ["Control+Left", "Ctrl+←"],
    ["Control+Right", "Ctrl+→"],
    ["Alt+constructor", "Alt+CONSTRUCTOR"],
  ])("%j shows %j", (accelerator, shown) => {
    expect(formatShortcut(accelerator)).toBe(shown);
  });
});

// The table the native parser is tested against too: the page gives every text the verdict the
// grab gives it, and names the same keys.
describe("shortcutKeys and the native parser's table", () => {
  const table = JSON.parse(
    readFileSync(new URL("../../../tests/fixtures/shortcut_texts.json", import.meta.url), "utf8"),
  ) as { cases: Array<[string, string | null]> };

  it("has cases", () => {
    expect(table.cases.length).toBeGreaterThan(0);
  });

  it.each(table.cases)("%j names %j", (text, keys) => {
    expect(shortcutKeys(text) ?? null).toBe(keys);
  });
});
