import { useEffect, useState, type PointerEvent } from "react";
import { invoke, startDragging } from "../bridge";
import { useAlive, useBridgeEvent } from "../hooks";
import { HudPill, type HudMode } from "../hud/HudPill";
import { shortcutUnavailable, useActiveShortcut } from "../shell/activeShortcut";
import { formatShortcut } from "../shell/formatShortcut";
import { useSettingsChanged, type Settings } from "../shell/settings";
import { useWindowMarker } from "../shell/windowMarker";

/** "transcribing" is the one other form; anything else the native side says means listening. */
export function hudMode(value: unknown): HudMode {
  return value === "transcribing" ? "transcribing" : "listening";
}

function acceleratorOf(settings: Settings | null | undefined): string | null {
  const accelerator = settings?.dictation?.shortcut?.accelerator;
  return typeof accelerator === "string" ? accelerator : null;
}

function onPillPointerDown(event: PointerEvent<HTMLDivElement>): void {
  if (event.button !== 0) return;
  event.preventDefault();
  startDragging().catch((error: unknown) => console.error("Failed to drag status overlay:", error));
}

/** The page of the floating status window: the pill in the form the native side says. */
export function StatusHudPage() {
  useWindowMarker("status-hud");
  const [mode, setMode] = useState<HudMode>("listening");
  const [accelerator, setAccelerator] = useState<string | null>(null);
  const active = useActiveShortcut();

  const alive = useAlive();

  // Replies and events are taken in the order they arrive: the reply tells the state at its call.
  useEffect(() => {
    invoke<unknown>("status_hud_state").then(
      (state) => alive.current && setMode(hudMode(state)),
      () => alive.current && setMode("listening"),
    );
    invoke<Settings>("get_settings").then(
      (settings) => alive.current && setAccelerator(acceleratorOf(settings)),
      () => alive.current && setAccelerator(null),
    );
  }, [alive]);
  useBridgeEvent<unknown>("status-hud://state", (payload) => setMode(hudMode(payload)), null);
  useSettingsChanged((settings) => setAccelerator(acceleratorOf(settings)), {}, null);

  // The keys of the settings stop dictation only when they are the ones registered.
  const unavailable = shortcutUnavailable(active, accelerator);
  return (
    <div className="flex h-full w-full items-center justify-center">
      <HudPill mode={mode} shortcut={unavailable ? null : formatShortcut(accelerator)} onPointerDown={onPillPointerDown} />
    </div>
  );
}
