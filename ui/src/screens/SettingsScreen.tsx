import { DragStrip } from "../components/DragStrip";

// The settings window's tabs are not built yet.
export function SettingsScreen() {
  return <DragStrip />;
}
