import { describe, expect, it } from "vitest";
import { formatShortcut } from "./formatShortcut";

describe("formatShortcut", () => {
  it.each<[string | null | undefined, string]>([
    ["Alt+Space", "⌥ Space"],
    ["Control+Command+D", "⌃⌘D"],
    ["Shift+Tab", "⇧⇥"],
    ["", "⌥ Space"],
    ["   ", "⌥ Space"],
    ["+", "⌥ Space"],
    [" + + ", "⌥ Space"],
    [null, "⌥ Space"],
    [undefined, "⌥ Space"],
    ["Command+Shift+K", "⇧⌘K"],
    ["Shift+Command+Alt+Control+K", "⌃⌥⇧⌘K"],
    ["Cmd+K", "K"],
    ["Alt+Enter", "⌥↩"],
    ["F5", "F5"],
    ["Alt+F5", "⌥ F5"],
    ["Space", "Space"],
    [" Control + a ", "⌃A"],
    ["Alt+Alt+x", "⌥X"],
    ["control+k", "K"],
    ["Alt+Escape", "⌥⎋"],
    ["Alt+Backspace", "⌥⌫"],
    ["Control+Up", "⌃↑"],
    ["Control+Down", "⌃↓"],
    ["Control+Left", "⌃←"],
    ["Control+Right", "⌃→"],
    ["Alt+constructor", "⌥ CONSTRUCTOR"],
  ])("%j shows %j", (accelerator, shown) => {
    expect(formatShortcut(accelerator)).toBe(shown);
  });
});
