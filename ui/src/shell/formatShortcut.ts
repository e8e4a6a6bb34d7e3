export const DEFAULT_ACCELERATOR = "Alt+Space";

// Key caps as a PC keyboard prints them, in a fixed order whatever the order in the text. In a
// global shortcut Command is the Super key. Names are read in any letter case, as the native
// side reads them.
const MODIFIER_CAPS: ReadonlyArray<readonly [cap: string, names: ReadonlyArray<string>]> = [
  ["Ctrl", ["control", "ctrl"]],
  ["Alt", ["alt", "option"]],
  ["Shift", ["shift"]],
  ["Super", ["command", "cmd", "super"]],
];

const KEY_CAPS: ReadonlyMap<string, string> = new Map([
  ["space", "Space"],
  ["enter", "Enter"],
  ["return", "Enter"],
  ["tab", "Tab"],
  ["escape", "Esc"],
  ["esc", "Esc"],
  ["backspace", "Backspace"],
  ["delete", "Delete"],
  ["del", "Delete"],
  ["up", "↑"],
  ["down", "↓"],
  ["left", "←"],
  ["right", "→"],
]);

function parts(accelerator: string): string[] {
  return accelerator.split("+").map((part) => part.trim());
}

function modifierCap(name: string): string | undefined {
  const lower = name.toLowerCase();
  return MODIFIER_CAPS.find(([, names]) => names.includes(lower))?.[0];
}

function keyCap(name: string): string {
  return KEY_CAPS.get(name.toLowerCase()) ?? name.toUpperCase();
}

/**
 * The key caps an accelerator names, modifiers in the fixed order, or undefined when the text
 * names no shortcut: an empty part, an unknown modifier, a modifier named twice or no key.
 */
function capsOf(accelerator: string): string[] | undefined {
  const names = parts(accelerator);
  const key = names[names.length - 1];
  if (names.some((name) => name === "") || modifierCap(key) !== undefined) return undefined;
  const held = new Set<string>();
  for (const name of names.slice(0, -1)) {
    const cap = modifierCap(name);
    if (cap === undefined || held.has(cap)) return undefined;
    held.add(cap);
  }
  const modifiers = MODIFIER_CAPS.map(([cap]) => cap).filter((cap) => held.has(cap));
  return [...modifiers, keyCap(key)];
}

/**
 * The keys an accelerator names, the same text for every spelling of them (" alt + space " and
 * "Option+Space" both give "Alt+Space"); undefined when the text names no shortcut.
 */
export function shortcutKeys(accelerator: string): string | undefined {
  return capsOf(accelerator)?.join("+");
}

/** An accelerator text ("Control+Command+D") as key caps ("Ctrl+Super+D"); blank means Alt+Space. */
export function formatShortcut(accelerator?: string | null): string {
  const written = typeof accelerator === "string" ? parts(accelerator).filter((part) => part !== "") : [];
  if (written.length === 0) return formatShortcut(DEFAULT_ACCELERATOR);
  // A text the shortcut cannot take is shown as it is written, so that it does not pass for
  // the keys it resembles.
  return shortcutKeys(accelerator!) ?? written.map((name) => modifierCap(name) ?? keyCap(name)).join("+");
}
