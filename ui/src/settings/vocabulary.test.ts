// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeVocabulary } from "./vocabulary";

const words = (n: number) => Array.from({ length: n }, (_, i) => `word${i}`);

describe("normalizeVocabulary", () => {
  it.each<[string, unknown[], string[]]>([
    ["collapses blanks and drops duplicates, control characters and empty entries",
      ["  Acme \t  Corp  ", "Acme Corp", "bell\u0007word", "", "   "], ["Acme Corp"]],
    ["drops an entry with DEL or a line break rather than cleaning it", ["a\u007fb", "line\nbreak", "ok"], ["ok"]],
    ["compares case-sensitively", ["Acme", "acme", "Acme"], ["Acme", "acme"]],
    ["keeps the order of first appearance", ["b", "a", "b", "c"], ["b", "a", "c"]],
    ["cuts an 81-character word to 80 and trims what the cut exposes",
      [`${"x".repeat(79)} y`, `${"z".repeat(81)}`], ["x".repeat(79), "z".repeat(80)]],
    ["does not leave half of a character outside the basic plane at the cut",
      [`${"a".repeat(79)}😀b`], ["a".repeat(79)]],
    ["stops after 64 entries", [...words(70)], words(64)],
    ["counts only taken entries towards 64", ["", ...words(63), "word0", "last", "over"], [...words(63), "last"]],
    ["ignores entries that are not texts", ["a", 7, null, "b"], ["a", "b"]],
  ])("%s", (_, input, expected) => {
    expect(normalizeVocabulary(input)).toEqual(expected);
  });
});
