import { DragStrip } from "../components/DragStrip";

// The main window's flow (view decision, setup assistant, home) is not built yet.
export function MainWindow() {
  return <DragStrip />;
}
