import { currentWindowLabel } from "./bridge";
import { MainWindow } from "./screens/MainWindow";
import { SettingsScreen } from "./screens/SettingsScreen";
import { StatusHudPage } from "./screens/StatusHudPage";
import { useAppearanceFollower } from "./shell/appearance";

export type ScreenName = "main" | "settings" | "status-hud";

/** The query `window=status-hud` wins over the label; any label but settings and status-hud is main. */
export function chooseScreen(search: string, label: string): ScreenName {
  if (new URLSearchParams(search).get("window") === "status-hud") return "status-hud";
  if (label === "settings") return "settings";
  if (label === "status-hud") return "status-hud";
  return "main";
}

export function Root() {
  useAppearanceFollower();
  switch (chooseScreen(window.location.search, currentWindowLabel())) {
    case "status-hud":
      return <StatusHudPage />;
    case "settings":
      return <SettingsScreen />;
    case "main":
      return <MainWindow />;
  }
}
