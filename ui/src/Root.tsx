import { lazy, Suspense } from "react";
import { currentWindowLabel } from "./bridge";
import { useAppearanceFollower } from "./shell/appearance";

export type ScreenName = "main" | "settings" | "status-hud";

// Each screen is its own chunk: a window loads the code of the screen it shows and no other.
const MainWindow = lazy(() => import("./screens/MainWindow").then((m) => ({ default: m.MainWindow })));
const SettingsScreen = lazy(() =>
  import("./screens/SettingsScreen").then((m) => ({ default: m.SettingsScreen })),
);
const StatusHudPage = lazy(() =>
  import("./screens/StatusHudPage").then((m) => ({ default: m.StatusHudPage })),
);

/** The query `window=status-hud` wins over the label; any label but settings and status-hud is main. */
export function chooseScreen(search: string, label: string): ScreenName {
  if (new URLSearchParams(search).get("window") === "status-hud") return "status-hud";
  if (label === "settings") return "settings";
  if (label === "status-hud") return "status-hud";
  return "main";
}

function Screen({ name }: { name: ScreenName }) {
  switch (name) {
    case "status-hud":
      return <StatusHudPage />;
    case "settings":
      return <SettingsScreen />;
    case "main":
      return <MainWindow />;
  }
}

export function Root() {
  useAppearanceFollower();
  return (
    <Suspense fallback={null}>
      <Screen name={chooseScreen(window.location.search, currentWindowLabel())} />
    </Suspense>
  );
}
