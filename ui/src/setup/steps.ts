export type StepLayout = "hero" | "sidebar";

export interface Step {
  id: number;
  key: string;
  titleKey: string;
  layout: StepLayout;
  reachable: boolean;
}

// The ids are fixed numbers other parts of the system use (the native side asks for 7), not
// positions; 2 is not a step.
export const STEPS: ReadonlyArray<Step> = [
  { id: 1, key: "welcome", titleKey: "onboarding.steps.welcome", layout: "hero", reachable: true },
  { id: 3, key: "microphone", titleKey: "onboarding.steps.microphone", layout: "sidebar", reachable: true },
  { id: 4, key: "accessibility", titleKey: "onboarding.steps.accessibility", layout: "sidebar", reachable: true },
  { id: 5, key: "shortcut", titleKey: "onboarding.steps.shortcut", layout: "sidebar", reachable: true },
  { id: 6, key: "language", titleKey: "onboarding.steps.language", layout: "sidebar", reachable: true },
  { id: 7, key: "model", titleKey: "onboarding.steps.model", layout: "sidebar", reachable: true },
  { id: 8, key: "allSet", titleKey: "onboarding.steps.allSet", layout: "hero", reachable: true },
];

export const FIRST_STEP = 1;
export const MICROPHONE_STEP = 3;
export const ACCESSIBILITY_STEP = 4;
export const MODEL_STEP = 7;
// The counter's total is a fixed number, not a count of the rows.
export const STEP_TOTAL = 8;

export type StepStatus = "active" | "done" | "upcoming";

export interface NavigationState {
  current: number;
  completed: ReadonlySet<number>;
}

export function isReachable(id: unknown): id is number {
  return typeof id === "number" && STEPS.some((step) => step.id === id && step.reachable);
}

export function stepById(id: number): Step | undefined {
  return STEPS.find((step) => step.id === id);
}

export function initialNavigation(initialStep: number): NavigationState {
  return { current: isReachable(initialStep) ? initialStep : FIRST_STEP, completed: new Set() };
}

const reachableIds = () => STEPS.filter((step) => step.reachable).map((step) => step.id);

export type NavigationAction =
  | { type: "next" }
  | { type: "back" }
  | { type: "goTo"; id: number }
  | { type: "complete"; id: number };

export function navigate(state: NavigationState, action: NavigationAction): NavigationState {
  switch (action.type) {
    case "next": {
      const above = reachableIds().filter((id) => id > state.current);
      return above.length === 0 ? state : { ...state, current: Math.min(...above) };
    }
    case "back": {
      const below = reachableIds().filter((id) => id < state.current);
      return below.length === 0 ? state : { ...state, current: Math.max(...below) };
    }
    case "goTo":
      return isReachable(action.id) && action.id !== state.current ? { ...state, current: action.id } : state;
    case "complete":
      return state.completed.has(action.id)
        ? state
        : { ...state, completed: new Set([...state.completed, action.id]) };
  }
}

export function stepStatus(state: NavigationState, id: number): StepStatus {
  if (id === state.current) return "active";
  if (id < state.current || state.completed.has(id)) return "done";
  return "upcoming";
}
