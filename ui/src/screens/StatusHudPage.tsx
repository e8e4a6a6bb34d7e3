import { useWindowMarker } from "../shell/windowMarker";

// The HUD pill is not built yet; the page is already transparent.
export function StatusHudPage() {
  useWindowMarker("status-hud");
  return null;
}
