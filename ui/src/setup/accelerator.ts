export const SHORTCUT_PRESETS = ["Alt+Space", "Control+Command+D"] as const;

const MODIFIER_ONLY = new Set([
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
  "MetaLeft",
  "MetaRight",
  "CapsLock",
  "Fn",
  "FnLock",
]);

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

function keyName(code: string): string | undefined {
  if (code === "Space") return "Space";
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  return undefined;
}

/**
 * The accelerator text of a key press from its physical key code, or undefined when the press
 * is a modifier alone, a key the shortcut module cannot take, or has none of Control, Alt and
 * Command held.
 */
export function acceleratorFromKeyEvent(press: KeyPress): string | undefined {
  if (MODIFIER_ONLY.has(press.code)) return undefined;
  const key = keyName(press.code);
  if (key === undefined) return undefined;
  const modifiers = [
    press.ctrlKey && "Control",
    press.altKey && "Alt",
    press.shiftKey && "Shift",
    press.metaKey && "Command",
  ].filter((name): name is string => typeof name === "string");
  // Grabbed with Shift alone, the key could no longer be typed in any application.
  if (!press.ctrlKey && !press.altKey && !press.metaKey) return undefined;
  return [...modifiers, key].join("+");
}
