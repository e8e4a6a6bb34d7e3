export const DEFAULT_ACCELERATOR = "Alt+Space";

// The rules of the native shortcut parser, so that the page and the grab agree on every text:
// parts split at '+', ASCII blanks around them and ASCII letter case ignored, known modifiers
// (each once) and then exactly one known key; every key but F1 to F24 needs Ctrl, Alt or Super.
// The keys come out as the native side describes them, modifiers in a fixed order. In a global
// shortcut Command is the Super key.
const MODIFIERS: ReadonlyArray<readonly [cap: string, names: ReadonlyArray<string>]> = [
  ["Ctrl", ["control", "ctrl"]],
  ["Alt", ["alt", "option"]],
  ["Shift", ["shift"]],
  ["Super", ["command", "cmd", "super"]],
];

const NAMED_KEYS: ReadonlyMap<string, string> = new Map([
  ["space", "Space"],
  ["enter", "Enter"],
  ["return", "Enter"],
  ["tab", "Tab"],
  ["escape", "Esc"],
  ["esc", "Esc"],
  ["backspace", "Backspace"],
  ["delete", "Delete"],
  ["del", "Delete"],
  ["insert", "Insert"],
  ["home", "Home"],
  ["end", "End"],
  ["pageup", "PageUp"],
  ["pagedown", "PageDown"],
  ["up", "Up"],
  ["down", "Down"],
  ["left", "Left"],
  ["right", "Right"],
  ["minus", "-"],
  ["equal", "="],
  ["comma", ","],
  ["period", "."],
  ["slash", "/"],
  ["backslash", "\\"],
  ["semicolon", ";"],
  ["quote", "'"],
  ["backquote", "`"],
  ["bracketleft", "["],
  ["bracketright", "]"],
]);

// Key caps a PC keyboard prints where the native name is a word.
const DISPLAY_CAPS: ReadonlyMap<string, string> = new Map([
  ["Up", "↑"],
  ["Down", "↓"],
  ["Left", "←"],
  ["Right", "→"],
]);

// The blanks of C's isspace: a Unicode space is part of the name, as natively.
const trimAscii = (text: string): string => text.replace(/^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g, "");
const lowerAscii = (text: string): string => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

function parts(accelerator: string): string[] {
  return accelerator.split("+").map(trimAscii);
}

function modifierCap(name: string): string | undefined {
  const lower = lowerAscii(name);
  return MODIFIERS.find(([, names]) => names.includes(lower))?.[0];
}

/** The native name of a key, or undefined for a word that names none. */
function keyOf(name: string): string | undefined {
  const word = lowerAscii(name);
  if (/^[a-z0-9]$/.test(word)) return word.toUpperCase();
  const fn = /^f([1-9][0-9]?)$/.exec(word);
  if (fn) return Number(fn[1]) <= 24 ? `F${fn[1]}` : undefined;
  return NAMED_KEYS.get(word);
}

// As written, for a text that names no shortcut: it must not pass for the keys it resembles.
function writtenCap(name: string): string {
  return modifierCap(name) ?? keyOf(name) ?? name.toUpperCase();
}

/**
 * The modifiers and key an accelerator names, as the native side describes them, or undefined
 * when the native side would refuse the text.
 */
function capsOf(accelerator: string): string[] | undefined {
  if (trimAscii(accelerator) === "") return undefined;
  const names = parts(accelerator);
  const key = keyOf(names[names.length - 1]);
  if (names.some((name) => name === "") || key === undefined) return undefined;
  const held = new Set<string>();
  for (const name of names.slice(0, -1)) {
    const cap = modifierCap(name);
    if (cap === undefined || held.has(cap)) return undefined;
    held.add(cap);
  }
  if (!/^F[0-9]+$/.test(key) && !held.has("Ctrl") && !held.has("Alt") && !held.has("Super")) return undefined;
  const modifiers = MODIFIERS.map(([cap]) => cap).filter((cap) => held.has(cap));
  return [...modifiers, key];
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
  const caps = capsOf(accelerator!) ?? written.map(writtenCap);
  return caps.map((cap) => DISPLAY_CAPS.get(cap) ?? cap).join("+");
}
