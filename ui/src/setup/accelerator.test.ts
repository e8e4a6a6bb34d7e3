// @vitest-environment node
import { describe, expect, it } from "vitest";
import { acceleratorFromKeyEvent, type KeyPress } from "./accelerator";

const press = (code: string, held: Partial<KeyPress> = {}): KeyPress => ({
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...held,
});

describe("acceleratorFromKeyEvent", () => {
  it.each<[string, KeyPress, string | undefined]>([
    ["Control and Alt with Space", press("Space", { ctrlKey: true, altKey: true }), "Control+Alt+Space"],
    ["Shift and Super with K", press("KeyK", { shiftKey: true, metaKey: true }), "Shift+Command+K"],
    ["all four in their fixed order", press("Digit7", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), "Control+Alt+Shift+Command+7"],
    ["a letter without a modifier", press("KeyA"), undefined],
    ["a letter with Shift only", press("KeyE", { shiftKey: true }), undefined],
    ["Space with Shift only", press("Space", { shiftKey: true }), undefined],
    ["Shift and Alt with a digit", press("Digit3", { shiftKey: true, altKey: true }), "Alt+Shift+3"],
    ["Shift alone", press("ShiftLeft", { shiftKey: true }), undefined],
    ["Super alone", press("MetaRight", { metaKey: true }), undefined],
    ["a function key", press("F5", { ctrlKey: true }), undefined],
    ["a key outside the letters, digits and Space", press("Minus", { altKey: true }), undefined],
  ])("%s", (_, key, expected) => {
    expect(acceleratorFromKeyEvent(key)).toBe(expected);
  });
});
