import { describe, expect, it } from "vitest";
import { installFakeBridge, settingsWith } from "../testing/fakeBridge";
import { decideMainView } from "./decideMainView";

type Answers = { microphone: boolean; accessibility: boolean; model: boolean; completed: boolean };

function expected({ microphone, accessibility, model, completed }: Answers) {
  if (!microphone) return { kind: "onboarding", initialStep: 3 };
  if (!accessibility) return { kind: "onboarding", initialStep: 4 };
  if (!model) return { kind: "onboarding", initialStep: 7 };
  return completed ? { kind: "home" } : { kind: "onboarding", initialStep: 1 };
}

const combinations: Answers[] = [];
for (let bits = 0; bits < 16; bits++)
  combinations.push({ microphone: !!(bits & 1), accessibility: !!(bits & 2), model: !!(bits & 4), completed: !!(bits & 8) });

describe("decideMainView", () => {
  it.each(combinations)("microphone %j, accessibility %j, model %j, completed %j", async (answers) => {
    const bridge = installFakeBridge();
    bridge
      .command("get_settings", () => settingsWith({ onboardingCompleted: answers.completed }))
      .command("microphone_status", () => (answers.microphone ? "granted" : "denied"))
      .command("accessibility_status", () => (answers.accessibility ? "granted" : "notDetermined"))
      .command("engine_status", () => ({ modelReady: answers.model }));
    expect(await decideMainView()).toEqual(expected(answers));
  });

  it.each(["get_settings", "microphone_status", "accessibility_status", "engine_status"])(
    "opens the welcome page when %s is rejected",
    async (failing) => {
      const bridge = installFakeBridge();
      bridge
        .command("get_settings", () => settingsWith({ onboardingCompleted: true }))
        .command("microphone_status", () => "denied")
        .command("accessibility_status", () => "granted")
        .command("engine_status", () => ({ modelReady: true }))
        .command(failing, () => {
          throw "no answer";
        });
      expect(await decideMainView()).toEqual({ kind: "onboarding", initialStep: 1 });
    },
  );

  it("asks all four before any answers, and the fixed order wins over the order of replies", async () => {
    const bridge = installFakeBridge();
    const resolvers: Array<() => void> = [];
    const later = <T,>(value: T) => () => new Promise<T>((resolve) => resolvers.push(() => resolve(value)));
    bridge
      .command("get_settings", later(settingsWith()))
      .command("microphone_status", later("granted"))
      .command("accessibility_status", later("denied"))
      .command("engine_status", later({ modelReady: false }));
    const decision = decideMainView();
    await Promise.resolve();
    expect(bridge.calls.map((c) => c.cmd).sort()).toEqual(["accessibility_status", "engine_status", "get_settings", "microphone_status"]);
    // The model's answer comes first, accessibility's last: accessibility still decides.
    for (const index of [3, 0, 1, 2]) resolvers[index]();
    expect(await decision).toEqual({ kind: "onboarding", initialStep: 4 });
  });
});
