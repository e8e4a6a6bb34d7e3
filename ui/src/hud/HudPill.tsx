import type { PointerEvent } from "react";

export type HudMode = "listening" | "transcribing";

const BAR_HEIGHTS = [10, 20, 32, 16, 26, 12, 22];
const DOT_OPACITIES = [1, 0.55, 0.3];

function Wave() {
  return (
    <div aria-hidden="true" data-indicator="wave" className="flex items-center gap-[4px]">
      {BAR_HEIGHTS.map((height, i) => (
        <span key={i} className="block w-[4px] rounded-[2px] bg-status-hud-wave" style={{ height }} />
      ))}
    </div>
  );
}

function Dots() {
  return (
    <div aria-hidden="true" data-indicator="dots" className="flex items-center gap-[5px]">
      {DOT_OPACITIES.map((opacity, i) => (
        <span key={i} className="block size-[8px] rounded-full bg-status-hud-ink" style={{ opacity }} />
      ))}
    </div>
  );
}

export interface HudPillProps {
  mode: HudMode;
  /** The key caps of the shortcut that stops dictation ("Alt+Space"); null when no shortcut works. */
  shortcut: string | null;
  onPointerDown?: (event: PointerEvent<HTMLDivElement>) => void;
}

/** The dark pill: seven bars while listening, three dots while transcribing. Fixed English texts. */
export function HudPill({ mode, shortcut, onPointerDown }: HudPillProps) {
  const listening = mode === "listening";
  const title = listening ? "Listening…" : "Transcribing…";
  const stop = shortcut === null ? "Shortcut unavailable" : `${shortcut} to stop`;
  const subtitle = listening ? stop : "On-device · Local model";
  return (
    <div
      role="status"
      aria-label={title}
      data-mode={mode}
      onPointerDown={onPointerDown}
      className="flex cursor-move items-center gap-[14px] rounded-[22px] bg-status-hud-bg px-[18px] py-[12px] text-status-hud-ink shadow-[0_12px_30px_-8px_rgba(0,0,0,0.27)] select-none"
    >
      {listening ? <Wave /> : <Dots />}
      <div className="flex flex-col gap-[2px] whitespace-nowrap">
        <span className="text-[14px] leading-[1.25] font-semibold">{title}</span>
        <span className="text-[11.5px] leading-[1.25] text-status-hud-muted">{subtitle}</span>
      </div>
    </div>
  );
}
