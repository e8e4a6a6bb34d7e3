// @vitest-environment node
import { describe, expect, it } from "vitest";
import { initialTab, tabForKey } from "./tabs";

describe("tabs", () => {
  it.each([
    ["?settingsTab=permissions", "permissions"],
    ["?window=settings&settingsTab=about", "about"],
    ["?settingsTab=foo", "general"],
    ["?settingsTab=", "general"],
    ["?settingsTab=constructor", "general"],
    ["", "general"],
  ])("opens %j on %s", (search, tab) => {
    expect(initialTab(search)).toBe(tab);
  });

  it.each([
    ["?settingsTab=permissions", "about", "permissions"],
    ["", "about", "about"],
    ["?settingsTab=foo", "text", "text"],
    ["", "foo", "general"],
    ["", null, "general"],
  ])("with %j, after %j, opens %s", (search, previous, tab) => {
    expect(initialTab(search, previous)).toBe(tab);
  });

  it.each([
    ["general", "ArrowLeft", "about"],
    ["general", "ArrowUp", "about"],
    ["about", "ArrowRight", "general"],
    ["about", "ArrowDown", "general"],
    ["dictation", "ArrowRight", "text"],
    ["text", "ArrowLeft", "dictation"],
    ["text", "Home", "general"],
    ["text", "End", "about"],
    ["text", "Enter", null],
    ["text", "a", null],
  ] as const)("from %s, %s selects %s", (from, key, to) => {
    expect(tabForKey(from, key)).toBe(to);
  });
});
