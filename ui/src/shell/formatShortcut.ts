export const DEFAULT_ACCELERATOR = "Alt+Space";

// Fixed display order, whatever the order in the accelerator text.
const MODIFIER_SYMBOLS: ReadonlyArray<readonly [name: string, symbol: string]> = [
  ["Control", "⌃"],
  ["Alt", "⌥"],
  ["Shift", "⇧"],
  ["Command", "⌘"],
];

const KEY_SYMBOLS: ReadonlyMap<string, string> = new Map([
  ["Space", "Space"],
  ["Enter", "↩"],
  ["Tab", "⇥"],
  ["Escape", "⎋"],
  ["Backspace", "⌫"],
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

/** An accelerator text ("Control+Command+D") as key caps ("⌃⌘D"); blank means Alt+Space. */
export function formatShortcut(accelerator?: string | null): string {
  let names = typeof accelerator === "string" ? parts(accelerator) : [];
  if (names.length === 0) names = parts(DEFAULT_ACCELERATOR);

  const key = names[names.length - 1];
  const modifiers = new Set(names.slice(0, -1));
  const symbols = MODIFIER_SYMBOLS.filter(([name]) => modifiers.has(name))
    .map(([, symbol]) => symbol)
    .join("");
  const label = KEY_SYMBOLS.get(key) ?? key.toUpperCase();
  const gap = symbols !== "" && [...label].length > 1 ? " " : "";
  return symbols + gap + label;
}
