// @vitest-environment node
import { describe, expect, it } from "vitest";
import { initialNavigation, isReachable, navigate, stepStatus, STEPS, type NavigationAction, type NavigationState } from "./steps";

const at = (current: number, completed: number[] = []): NavigationState => ({ current, completed: new Set(completed) });
const view = (s: NavigationState) => ({ current: s.current, completed: [...s.completed].sort() });

describe("the step table", () => {
  it("holds the fixed ids in order with their layouts", () => {
    expect(STEPS.map((s) => [s.id, s.key, s.layout])).toEqual([
      [1, "welcome", "hero"],
      [3, "microphone", "sidebar"],
      [4, "accessibility", "sidebar"],
      [5, "shortcut", "sidebar"],
      [6, "language", "sidebar"],
      [7, "model", "sidebar"],
      [8, "allSet", "hero"],
    ]);
  });

  it.each([
    [7, true],
    [1, true],
    [2, false],
    [0, false],
    [9, false],
    ["7", false],
    [null, false],
    [7.5, false],
  ])("counts %j as reachable: %s", (id, reachable) => {
    expect(isReachable(id)).toBe(reachable);
  });
});

describe("navigation", () => {
  it.each<[string, NavigationState, NavigationAction, { current: number; completed: number[] }]>([
    ["next skips the missing id 2", at(1), { type: "next" }, { current: 3, completed: [] }],
    ["next moves one step", at(5, [3]), { type: "next" }, { current: 6, completed: [3] }],
    ["next at the last step stays", at(8), { type: "next" }, { current: 8, completed: [] }],
    ["back skips the missing id 2", at(3), { type: "back" }, { current: 1, completed: [] }],
    ["back at the first step stays", at(1), { type: "back" }, { current: 1, completed: [] }],
    ["goTo a reachable step keeps completed", at(3, [3, 4]), { type: "goTo", id: 7 }, { current: 7, completed: [3, 4] }],
    ["goTo an unknown id stays", at(3), { type: "goTo", id: 2 }, { current: 3, completed: [] }],
    ["complete adds the id", at(3), { type: "complete", id: 3 }, { current: 3, completed: [3] }],
    ["complete twice keeps one", at(3, [3]), { type: "complete", id: 3 }, { current: 3, completed: [3] }],
  ])("%s", (_, state, action, expected) => {
    expect(view(navigate(state, action))).toEqual(expected);
  });

  it("starts at a reachable initial step and falls back to the welcome page", () => {
    expect(view(initialNavigation(7))).toEqual({ current: 7, completed: [] });
    expect(view(initialNavigation(2))).toEqual({ current: 1, completed: [] });
  });

  it("marks steps below the current one and completed ones done", () => {
    const state = at(5, [7]);
    expect(STEPS.map((s) => stepStatus(state, s.id))).toEqual([
      "done",
      "done",
      "done",
      "active",
      "upcoming",
      "done",
      "upcoming",
    ]);
  });
});
