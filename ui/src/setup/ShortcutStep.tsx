import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { invoke } from "../bridge";
import { useI18n } from "../i18n/I18nProvider";
import { queryActiveShortcut, shortcutUnavailable } from "../shell/activeShortcut";
import { useSessionToggleCommand } from "../shell/sessionToggle";
import { DEFAULT_ACCELERATOR, formatShortcut } from "../shell/formatShortcut";
import type { Settings } from "../shell/settings";
import { acceleratorFromKeyEvent, SHORTCUT_PRESETS } from "./accelerator";
import { useAlive } from "../hooks";
import { Icon } from "./icons";
import { SidebarStep } from "./layouts";

export const SHORTCUT_STEP = 5;

const patchOf = (accelerator: string) => ({ patch: { dictation: { shortcut: { accelerator } } } });

function ShortcutRecorder({ onRecorded, onStart }: { onRecorded: (accelerator: string) => void; onStart: () => void }) {
  const { t } = useI18n();
  const [recording, setRecording] = useState(false);
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    event.preventDefault();
    if (event.code === "Escape") {
      setRecording(false);
      return;
    }
    const accelerator = acceleratorFromKeyEvent(event);
    if (accelerator === undefined) return;
    setRecording(false);
    onRecorded(accelerator);
  };
  return (
    <button
      type="button"
      aria-pressed={recording}
      className={`mt-4 w-full rounded-[10px] border border-dashed px-4 py-3 text-[13px] ${recording ? "border-accent text-accent" : "border-hairline text-ink-2"}`}
      onClick={() => {
        onStart();
        setRecording(true);
      }}
      onKeyDown={onKeyDown}
      onBlur={() => setRecording(false)}
    >
      {t(recording ? "onboarding.shortcut.recording" : "onboarding.shortcut.record")}
    </button>
  );
}

export function ShortcutStep() {
  const { t } = useI18n();
  const alive = useAlive();
  const [shown, setShown] = useState(DEFAULT_ACCELERATOR);
  const [error, setError] = useState<string | undefined>();
  // Kept in refs as well: a second apply must see the committed value of the first at once.
  const committed = useRef(DEFAULT_ACCELERATOR);
  const userChanged = useRef(false);
  const continueRef = useRef<HTMLButtonElement>(null);
  const toggleCommand = useSessionToggleCommand();

  useEffect(() => {
    continueRef.current?.focus();
    // What is registered now: a stored shortcut that another program holds is shown as unavailable
    // from the start. A native side that cannot say leaves the step as it is.
    const registered = queryActiveShortcut();
    invoke<Settings>("get_settings").then(
      async (settings) => {
        if (!alive.current || userChanged.current) return;
        const stored = settings?.dictation?.shortcut?.accelerator;
        const accelerator = typeof stored === "string" ? stored : DEFAULT_ACCELERATOR;
        committed.current = accelerator;
        setShown(accelerator);
        const active = await registered;
        if (!alive.current || userChanged.current || !shortcutUnavailable(active, accelerator)) return;
        setError(t("onboarding.shortcut.unavailable", { shortcut: formatShortcut(accelerator) }));
      },
      () => {},
    );
  }, [alive]);

  const apply = async (accelerator: string) => {
    if (accelerator === committed.current) return;
    const previous = committed.current;
    userChanged.current = true;
    setError(undefined);
    setShown(accelerator);
    try {
      await invoke("update_settings", patchOf(accelerator));
      await invoke("set_shortcut", { accelerator });
      committed.current = accelerator;
    } catch {
      // The stored accelerator goes back to the one that works, even if this step has gone.
      invoke("update_settings", patchOf(previous)).catch(() => {});
      if (!alive.current) return;
      setShown(previous);
      setError(t("onboarding.shortcut.unavailable", { shortcut: formatShortcut(accelerator) }));
    }
  };

  return (
    <SidebarStep
      id={SHORTCUT_STEP}
      title={t("onboarding.shortcut.title") ?? ""}
      body={t("onboarding.shortcut.body") ?? ""}
      continueRef={continueRef}
    >
      <div className="flex items-center gap-4 rounded-[10px] border border-hairline-soft bg-card p-4">
        <span className="flex size-10 items-center justify-center rounded-xl bg-accent-tint text-accent">
          <Icon name="keyboard" className="size-5" />
        </span>
        <div className="min-w-0 flex-1 text-left">
          <p className="text-[14px] font-semibold">{t("onboarding.shortcut.cardTitle")}</p>
          <p className="text-[12px] text-ink-3">{t("onboarding.shortcut.cardSub")}</p>
        </div>
        <kbd data-testid="shortcut-keycap" className="rounded-md border border-hairline bg-surface px-3 py-1 font-mono text-[13px]">
          {formatShortcut(shown)}
        </kbd>
      </div>
      <p className="mt-5 text-[12px] text-ink-3">{t("onboarding.shortcut.quickPresets")}</p>
      <div className="mt-2 flex flex-wrap gap-2">
        {SHORTCUT_PRESETS.map((preset) => (
          <button
            key={preset}
            type="button"
            aria-pressed={preset === shown}
            className={`rounded-full border px-3 py-1 font-mono text-[12px] ${preset === shown ? "border-accent bg-accent-tint text-accent" : "border-hairline text-ink-2"}`}
            onClick={() => void apply(preset)}
          >
            {formatShortcut(preset)}
          </button>
        ))}
        <button
          type="button"
          disabled
          title={t("onboarding.shortcut.comingSoon")}
          className="flex items-center gap-1.5 rounded-full border border-hairline px-3 py-1 font-mono text-[12px] text-ink-4"
        >
          fn fn <span className="font-sans text-[10px] uppercase">{t("onboarding.shortcut.soon")}</span>
        </button>
      </div>
      <ShortcutRecorder onStart={() => setError(undefined)} onRecorded={(accelerator) => void apply(accelerator)} />
      {toggleCommand && (
        <p data-testid="session-toggle" className="mt-4 text-left text-[12px] text-ink-3">
          {t("onboarding.shortcut.sessionToggle")}{" "}
          <code className="select-all font-mono text-ink-2">{toggleCommand}</code>
        </p>
      )}
      {error && (
        <p role="alert" className="mt-3 text-[12px] text-danger">
          {error}
        </p>
      )}
    </SidebarStep>
  );
}
