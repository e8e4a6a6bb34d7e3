export const MAX_VOCABULARY_WORDS = 64;
export const MAX_WORD_UNITS = 80;

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

/** Cuts to `limit` UTF-16 units without leaving half of a surrogate pair behind. */
function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

/** A list of words in its stored form: clean, short, unique, at most 64. */
export function normalizeVocabulary(words: readonly unknown[]): string[] {
  const taken: string[] = [];
  for (const entry of words) {
    if (taken.length >= MAX_VOCABULARY_WORDS) break;
    if (typeof entry !== "string" || CONTROL.test(entry)) continue;
    const collapsed = entry.trim().replace(/\s+/g, " ");
    if (collapsed === "") continue;
    const word = cutUnits(collapsed, MAX_WORD_UNITS).trim();
    if (word === "" || taken.includes(word)) continue;
    taken.push(word);
  }
  return taken;
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((word, i) => word === b[i]);
}
