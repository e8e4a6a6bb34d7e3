import type { ReactNode } from "react";
import type { Tone } from "./permissionRow";

/** An optional title over a box of rows with hairlines between them. */
export function Section({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="mb-5">
      {title !== undefined && <h2 className="mb-2 px-1 text-[12px] font-semibold text-ink-3">{title}</h2>}
      <div className="divide-y divide-hairline rounded-[10px] border border-hairline bg-surface">{children}</div>
    </section>
  );
}

/** A label with an optional second line on the left, its control on the right. */
export function Row({ label, sub, children, labelId }: { label: string; sub?: string; children?: ReactNode; labelId?: string }) {
  return (
    <div className="flex min-h-12 items-center justify-between gap-4 px-4 py-2.5">
      <div className="min-w-0">
        <div id={labelId} className="text-[13px] text-ink">
          {label}
        </div>
        {sub !== undefined && <div className="mt-0.5 text-[11px] text-ink-3">{sub}</div>}
      </div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </div>
  );
}

export function Switch({
  checked,
  label,
  onChange,
  disabled = false,
}: {
  checked: boolean;
  label: string;
  onChange: (on: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={
        "relative h-6 w-[38px] shrink-0 rounded-full transition-colors focus-visible:outline-2 " +
        "focus-visible:outline-offset-2 focus-visible:outline-accent focus-visible:outline-solid " +
        "disabled:opacity-50 " +
        (checked ? "bg-success" : "bg-ink-4/40")
      }
    >
      <span
        aria-hidden="true"
        className={
          "absolute top-0.5 left-0.5 size-5 rounded-full bg-white shadow-sm transition-transform " +
          (checked ? "translate-x-[14px]" : "translate-x-0")
        }
      />
    </button>
  );
}

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
}

export function Segmented<T extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: ReadonlyArray<SegmentOption<T>>;
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="flex rounded-lg bg-sidebar p-0.5">
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          role="radio"
          aria-checked={option.value === value}
          onClick={() => onChange(option.value)}
          className={
            "h-6 rounded-md px-3 text-[12px] transition " +
            (option.value === value ? "bg-surface text-ink shadow-sm" : "text-ink-2 hover:text-ink")
          }
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

const TONES: Readonly<Record<Tone, string>> = {
  success: "bg-success/15 text-success-ink",
  attention: "bg-accent-tint text-accent",
  danger: "bg-danger/10 text-danger",
  muted: "bg-card text-ink-3",
};

export function Badge({ tone, children }: { tone: Tone; children: ReactNode }) {
  return (
    <span data-tone={tone} className={`rounded-full px-2 py-0.5 text-[11px] font-medium ${TONES[tone]}`}>
      {children}
    </span>
  );
}

export function KeyCap({ children }: { children: ReactNode }) {
  return (
    <kbd className="rounded-md border border-hairline bg-card px-2 py-0.5 font-mono text-[12px] text-ink">
      {children}
    </kbd>
  );
}

/** The secondary buttons of the settings rows: 28 px high with 12 px text. */
export const SMALL_BUTTON = "h-7! px-3! text-[12px]!";
