import { invoke } from "../bridge";
import type { Settings } from "../shell/settings";
import { ACCESSIBILITY_STEP, FIRST_STEP, MICROPHONE_STEP, MODEL_STEP } from "./steps";

export type MainView = { kind: "onboarding"; initialStep: number } | { kind: "home" };

interface EngineStatus {
  modelReady?: unknown;
}

/**
 * Asks for the settings and the three checks at once and picks the main window's view: the
 * first missing piece in a fixed order wins, whichever reply came first; a failed call opens
 * the assistant at its start.
 */
export async function decideMainView(): Promise<MainView> {
  let answers: [Settings, unknown, unknown, EngineStatus];
  try {
    answers = await Promise.all([
      invoke<Settings>("get_settings"),
      invoke("microphone_status"),
      invoke("accessibility_status"),
      invoke<EngineStatus>("engine_status"),
    ]);
  } catch {
    return { kind: "onboarding", initialStep: FIRST_STEP };
  }
  const [settings, microphone, accessibility, engine] = answers;
  if (microphone !== "granted") return { kind: "onboarding", initialStep: MICROPHONE_STEP };
  if (accessibility !== "granted") return { kind: "onboarding", initialStep: ACCESSIBILITY_STEP };
  if (engine?.modelReady !== true) return { kind: "onboarding", initialStep: MODEL_STEP };
  return settings?.general?.onboardingCompleted === true
    ? { kind: "home" }
    : { kind: "onboarding", initialStep: FIRST_STEP };
}
