import { useCallback, useEffect, useMemo, useReducer, type ReactNode } from "react";
import { closeWindow, invoke } from "../bridge";
import { AllSetPage } from "./AllSetPage";
import { LanguageStep } from "./LanguageStep";
import { ModelStep } from "./ModelStep";
import { NavigationContext, type Navigation } from "./navigation";
import { AccessibilityStep, MicrophoneStep } from "./PermissionSteps";
import { ShortcutStep } from "./ShortcutStep";
import { initialNavigation, navigate, stepStatus, type NavigationState } from "./steps";
import { WelcomeStep } from "./WelcomeStep";

const SCREENS: Readonly<Record<number, () => ReactNode>> = {
  1: () => <WelcomeStep />,
  3: () => <MicrophoneStep />,
  4: () => <AccessibilityStep />,
  5: () => <ShortcutStep />,
  6: () => <LanguageStep />,
  7: () => <ModelStep />,
  8: () => <AllSetPage />,
};

/** Leaves the assistant for good: setup counts as done, and the window hides once that is written. */
export async function skipSetup(): Promise<void> {
  try {
    await invoke("update_settings", { patch: { general: { onboardingCompleted: true } } });
  } catch {
    // Hidden either way: the user asked to leave.
  }
  await closeWindow().catch((error: unknown) => console.warn("Failed to close the window:", error));
}

export function SetupAssistant({
  initialStep,
  restored,
  onNavigation,
}: {
  initialStep: number;
  /** The navigation state of the assistant this page showed before it was built again. */
  restored?: NavigationState;
  /** Told each navigation state, the first included. */
  onNavigation?: (state: NavigationState) => void;
}) {
  const [state, dispatch] = useReducer(navigate, initialStep, (step) => restored ?? initialNavigation(step));
  useEffect(() => onNavigation?.(state), [state, onNavigation]);
  const next = useCallback(() => dispatch({ type: "next" }), []);
  const back = useCallback(() => dispatch({ type: "back" }), []);
  const goTo = useCallback((id: number) => dispatch({ type: "goTo", id }), []);
  const complete = useCallback((id: number) => dispatch({ type: "complete", id }), []);
  const skip = useCallback(() => void skipSetup(), []);

  const navigation = useMemo<Navigation>(
    () => ({
      current: state.current,
      next,
      back,
      goTo,
      complete,
      skip,
      status: (id) => stepStatus(state, id),
      isCompleted: (id) => state.completed.has(id),
    }),
    [state, next, back, goTo, complete, skip],
  );

  // Keyed by the step: a step's own state does not survive leaving it.
  return (
    <NavigationContext.Provider value={navigation}>
      <div key={state.current} data-step={state.current} className="h-full">
        {SCREENS[state.current]?.()}
      </div>
    </NavigationContext.Provider>
  );
}
