import { useEffect, useRef, useState } from "react";
import { DragStrip } from "../components/DragStrip";
import { useAlive, useBridgeEvent } from "../hooks";
import { AllSetPage } from "../setup/AllSetPage";
import { decideMainView, type MainView } from "../setup/decideMainView";
import { SetupAssistant } from "../setup/SetupAssistant";
import { isReachable } from "../setup/steps";

/** The main window: nothing until the view is decided, then the setup assistant or the home page. */
export function MainWindow() {
  const [view, setView] = useState<MainView | undefined>();
  // Each accepted "setup://open-step" starts a fresh assistant, also at the step already shown.
  const [opening, setOpening] = useState(0);
  const opened = useRef(false);

  const alive = useAlive();

  useEffect(() => {
    decideMainView().then((decided) => {
      // A step the native side asked for wins over a decision that came later.
      if (alive.current && !opened.current) setView(decided);
    });
  }, [alive]);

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
        <SetupAssistant key={opening} initialStep={view.initialStep} />
      )}
    </>
  );
}
