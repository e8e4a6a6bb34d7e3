import { useEffect, useState, type PointerEvent } from "react";
import { invoke, listen, startDragging, type Unlisten } from "../bridge";
import { HudPill, type HudMode } from "../hud/HudPill";
import { shortcutUnavailable, useActiveShortcut } from "../shell/activeShortcut";
import { formatShortcut } from "../shell/formatShortcut";
import { onSettingsChanged, type Settings } from "../shell/settings";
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

  useEffect(() => {
    let alive = true;
    const unlistens: Unlisten[] = [];
    // A subscription that completes after the page went away is released at once.
    const keep = (subscription: Promise<Unlisten>) =>
      subscription.then(
        (unlisten) => (alive ? unlistens.push(unlisten) : unlisten()),
        () => {},
      );

    invoke<unknown>("status_hud_state").then(
      (state) => alive && setMode(hudMode(state)),
      () => alive && setMode("listening"),
    );
    keep(listen<unknown>("status-hud://state", ({ payload }) => alive && setMode(hudMode(payload))));

    invoke<Settings>("get_settings").then(
      (settings) => alive && setAccelerator(acceleratorOf(settings)),
      () => alive && setAccelerator(null),
    );
    keep(onSettingsChanged((settings) => alive && setAccelerator(acceleratorOf(settings))));

    return () => {
      alive = false;
      for (const unlisten of unlistens.splice(0)) unlisten();
    };
  }, []);

  // The keys of the settings stop dictation only when they are the ones registered.
  const unavailable = shortcutUnavailable(active, accelerator);
  return (
    <div className="flex h-full w-full items-center justify-center">
      <HudPill mode={mode} shortcut={unavailable ? null : formatShortcut(accelerator)} onPointerDown={onPillPointerDown} />
    </div>
  );
}
