import type { ReactNode } from "react";
import type { TabId } from "./tabs";

function Stroke({ children }: { children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 24 24"
      className="size-[19px]"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

const TAB_ICONS: Readonly<Record<TabId, ReactNode>> = {
  general: (
    <Stroke>
      <path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1" />
      <circle cx="15" cy="6" r="2" />
      <circle cx="9" cy="12" r="2" />
      <circle cx="17" cy="18" r="2" />
    </Stroke>
  ),
  dictation: (
    <Stroke>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M9 21h6" />
    </Stroke>
  ),
  text: (
    <Stroke>
      <path d="M5 5h14M12 5v14M9 19h6" />
    </Stroke>
  ),
  permissions: (
    <Stroke>
      <path d="M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6l7-3z" />
      <path d="M9 12l2 2 4-4" />
    </Stroke>
  ),
  about: (
    <Stroke>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v5M12 8h.01" />
    </Stroke>
  ),
};

export function TabIcon({ tab }: { tab: TabId }) {
  return TAB_ICONS[tab];
}

// Five rounded bars of an audio level, drawn in the current text colour.
const BARS: ReadonlyArray<readonly [x: number, height: number]> = [
  [3, 6],
  [7.5, 12],
  [12, 18],
  [16.5, 12],
  [21, 6],
];

export function AudioBars({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 24 24" className={className} fill="currentColor" aria-hidden="true">
      {BARS.map(([x, height]) => (
        <rect key={x} x={x - 1.25} y={12 - height / 2} width={2.5} height={height} rx={1.25} />
      ))}
    </svg>
  );
}
