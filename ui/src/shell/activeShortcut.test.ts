// @vitest-environment node
import { describe, expect, it } from "vitest";
import { shortcutUnavailable, type ActiveShortcut } from "./activeShortcut";

describe("shortcutUnavailable", () => {
  it.each<[ActiveShortcut, string | null, boolean]>([
    // Not known yet counts as working.
    [undefined, "Alt+Space", false],
    [undefined, "Ctrl+Ctrl+E", false],
    // Nothing registered.
    [null, "Alt+Space", true],
    [null, null, true],
    // The same text, or the default for none stored.
    ["Alt+Space", "Alt+Space", false],
    ["Alt+Space", null, false],
    // Other spellings of the keys registered are those keys.
    ["Alt+Space", " alt + space ", false],
    ["Ctrl+E", "ctrl+e", false],
    [" alt + space ", null, false],
    ["Control+Command+D", "Command+Control+D", false],
    ["Option+Space", "Alt+Space", false],
    // Other keys, or a stored text that names none, are not what is registered.
    ["Alt+Space", "Control+Command+D", true],
    ["Alt+Space", "Alt+Shift+Space", true],
    ["Alt+Space", "Alt+Alt+Space", true],
    ["Alt+Space", "", true],
    ["Alt+Space", "Alt+", true],
  ])("registered %j, stored %j: %j", (active, stored, unavailable) => {
    expect(shortcutUnavailable(active, stored)).toBe(unavailable);
  });
});
