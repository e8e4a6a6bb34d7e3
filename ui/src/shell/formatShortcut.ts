export const DEFAULT_ACCELERATOR = "Alt+Space";

// Key caps as a PC keyboard prints them, in a fixed order whatever the order in the text. In a
// global shortcut Command is the Super key.
const MODIFIER_CAPS: ReadonlyArray<readonly [cap: string, names: ReadonlyArray<string>]> = [
  ["Ctrl", ["Control", "Ctrl"]],
  ["Alt", ["Alt", "Option"]],
  ["Shift", ["Shift"]],
  ["Super", ["Command", "Cmd", "Super", "Meta"]],
];

const KEY_CAPS: ReadonlyMap<string, string> = new Map([
  ["Space", "Space"],
  ["Enter", "Enter"],
  ["Tab", "Tab"],
  ["Escape", "Esc"],
  ["Backspace", "Backspace"],
  ["Up", "↑"],
  ["Down", "↓"],
  ["Left", "←"],
  ["Right", "→"],
]);

function parts(accelerator: string): string[] {
  return accelerator
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "");
}

/** An accelerator text ("Control+Command+D") as key caps ("Ctrl+Super+D"); blank means Alt+Space. */
export function formatShortcut(accelerator?: string | null): string {
  let names = typeof accelerator === "string" ? parts(accelerator) : [];
  if (names.length === 0) names = parts(DEFAULT_ACCELERATOR);

  const key = names[names.length - 1];
  const modifiers = new Set(names.slice(0, -1));
  const caps = MODIFIER_CAPS.filter(([, aliases]) => aliases.some((name) => modifiers.has(name))).map(([cap]) => cap);
  return [...caps, KEY_CAPS.get(key) ?? key.toUpperCase()].join("+");
}
