// @vitest-environment node
import { describe, expect, it } from "vitest";
import { mainStart } from "./keptView";

describe("mainStart", () => {
  const kept = (shown: object) => JSON.stringify(shown);
  it.each([
    ["", null, { kind: "decide" }],
    ["?setupStep=7", null, { kind: "requested", view: { kind: "onboarding", initialStep: 7 } }],
    ["?setupStep=7", kept({ kind: "home" }), { kind: "requested", view: { kind: "onboarding", initialStep: 7 } }],
    ["?setupStep=2", kept({ kind: "home" }), { kind: "kept", view: { kind: "home" } }],
    ["?setupStep=x", null, { kind: "decide" }],
    ["", kept({ kind: "home" }), { kind: "kept", view: { kind: "home" } }],
    [
      "",
      kept({ kind: "onboarding", current: 5, completed: [3, 4, 2, "x"] }),
      {
        kind: "kept",
        view: { kind: "onboarding", initialStep: 5 },
        navigation: { current: 5, completed: new Set([3, 4]) },
      },
    ],
    ["", kept({ kind: "onboarding", current: 2, completed: [] }), { kind: "decide" }],
    ["", kept({ kind: "other" }), { kind: "decide" }],
    ["", "{not json", { kind: "decide" }],
    ["", "null", { kind: "decide" }],
  ])("with %j and %j starts %j", (search, shown, start) => {
    expect(mainStart(search, shown)).toEqual(start);
  });
});
