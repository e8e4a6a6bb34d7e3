import { useCallback, useEffect, useRef, useState } from "react";
import { DragStrip } from "../components/DragStrip";
import { useAlive, useBridgeEvent } from "../hooks";
import { AllSetPage } from "../setup/AllSetPage";
import { decideMainView, type MainView } from "../setup/decideMainView";
import { keepMainShown, keptMainShown, mainStart } from "../setup/keptView";
import { SetupAssistant } from "../setup/SetupAssistant";
import { isReachable, type NavigationState } from "../setup/steps";

/** The main window: nothing until the view is decided, then the setup assistant or the home page. */
export function MainWindow() {
  const [start] = useState(() => mainStart(window.location.search, keptMainShown()));
  const [view, setView] = useState<MainView | undefined>(start.kind === "decide" ? undefined : start.view);
  // Each accepted "setup://open-step" starts a fresh assistant, also at the step already shown.
  const [opening, setOpening] = useState(0);
  const opened = useRef(start.kind !== "decide");

  const alive = useAlive();

  useEffect(() => {
    if (opened.current) return;
    decideMainView().then((decided) => {
      // A step the native side asked for wins over a decision that came later.
      if (alive.current && !opened.current) setView(decided);
    });
  }, [alive]);

  useEffect(() => {
    if (view?.kind === "home") keepMainShown(view);
  }, [view]);
  const keepNavigation = useCallback(
    (navigation: NavigationState) => {
      if (view?.kind === "onboarding") keepMainShown(view, navigation);
    },
    [view],
  );

  useBridgeEvent<unknown>("setup://open-step", (payload) => {
    if (!isReachable(payload)) return;
    opened.current = true;
    setView({ kind: "onboarding", initialStep: payload });
    setOpening((n) => n + 1);
  });

  if (view === undefined) return <DragStrip />;
  return (
    <>
      <DragStrip />
      {view.kind === "home" ? (
        <AllSetPage />
      ) : (
        <SetupAssistant
          key={opening}
          initialStep={view.initialStep}
          restored={opening === 0 && start.kind === "kept" ? start.navigation : undefined}
          onNavigation={keepNavigation}
        />
      )}
    </>
  );
}
