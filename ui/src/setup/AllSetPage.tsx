import { useContext, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { Button } from "../components/Button";
import { useAlive, useBridgeEvent } from "../hooks";
import { useI18n } from "../i18n/I18nProvider";
import { shortcutUnavailable, useActiveShortcut } from "../shell/activeShortcut";
import { DEFAULT_ACCELERATOR, formatShortcut } from "../shell/formatShortcut";
import { useSettingsChanged, type Settings } from "../shell/settings";
import { Icon } from "./icons";
import { HeroLayout, PrivateLine } from "./layouts";
import { NavigationContext } from "./navigation";
import { SHORTCUT_STEP } from "./ShortcutStep";

interface EngineStatePayload {
  phase?: unknown;
  kind?: unknown;
  message?: unknown;
}

const ENGINE_ERROR_KEYS: Readonly<Record<string, string>> = {
  model: "onboarding.allSet.error.model",
  helper: "onboarding.allSet.error.helper",
  mic: "onboarding.allSet.error.mic",
  ax: "onboarding.allSet.error.ax",
  "secure-input": "onboarding.allSet.error.secureInput",
  empty: "onboarding.allSet.error.empty",
  decode: "onboarding.allSet.error.decode",
};

const RUNNING_PHASES: ReadonlySet<string> = new Set(["recording", "processing", "transcribing"]);

function acceleratorOf(settings: Settings | null | undefined): string {
  const stored = settings?.dictation?.shortcut?.accelerator;
  return typeof stored === "string" ? stored : DEFAULT_ACCELERATOR;
}

function rejectionText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The last page of the assistant, and the home page once setup is done. */
export function AllSetPage() {
  const { t } = useI18n();
  const alive = useAlive();
  // Inside the assistant the shortcut step is one step away; the home page has no steps.
  const navigation = useContext(NavigationContext);
  const [accelerator, setAccelerator] = useState(DEFAULT_ACCELERATOR);
  const active = useActiveShortcut();
  const [error, setError] = useState<string | undefined>();
  const [starting, setStarting] = useState(false);
  // A dictation runs from its "recording" report until it is done or fails.
  const [running, setRunning] = useState(false);
  const start = useRef<HTMLButtonElement>(null);
  // The engine reports a refused start by kind before the command's rejection arrives with the
  // engine's own English text; the kind's text, in the interface language, is the one to keep.
  const engineReported = useRef(false);

  useEffect(() => {
    start.current?.focus();
    invoke<Settings>("update_settings", { patch: { general: { onboardingCompleted: true } } }).then(
      (settings) => alive.current && setAccelerator(acceleratorOf(settings)),
      () => {},
    );
  }, [alive]);

  // A shortcut changed in the settings window is registered there; the hint follows both.
  useSettingsChanged((settings) => setAccelerator(acceleratorOf(settings)), {}, null);

  useBridgeEvent<EngineStatePayload>("engine://state", (payload) => {
    setStarting(false);
    setRunning(RUNNING_PHASES.has(String(payload?.phase)));
    engineReported.current = payload?.phase === "error";
    if (payload?.phase !== "error") {
      setError(undefined);
      return;
    }
    const kind = typeof payload.kind === "string" && Object.hasOwn(ENGINE_ERROR_KEYS, payload.kind) ? payload.kind : undefined;
    const byKind = kind ? t(ENGINE_ERROR_KEYS[kind]) : undefined;
    const message = typeof payload.message === "string" && payload.message !== "" ? payload.message : undefined;
    setError(byKind ?? message ?? t("onboarding.allSet.error.generic"));
  });

  const startDictating = () => {
    setError(undefined);
    setStarting(true);
    engineReported.current = false;
    invoke("toggle_dictation").then(
      () => alive.current && setStarting(false),
      (rejection: unknown) => {
        if (!alive.current) return;
        setStarting(false);
        if (!engineReported.current) setError(rejectionText(rejection));
      },
    );
  };

  // Keys that another program holds are not offered as the way to dictate.
  const unavailable = shortcutUnavailable(active, accelerator);
  return (
    <HeroLayout>
      <span className="bg-accent-gradient flex size-[100px] items-center justify-center rounded-[24px] text-white">
        <Icon name="check" className="size-12" />
      </span>
      <h1 className="mt-6 text-[28px] font-semibold">{t("onboarding.allSet.title")}</h1>
      <p className="mt-2 max-w-md text-[14px] text-ink-2">
        <span data-testid="shortcut-hint" className={unavailable ? "text-danger" : undefined}>
          {unavailable ? (
            t("onboarding.shortcut.unavailable", { shortcut: formatShortcut(accelerator) })
          ) : (
            <>
              {t("onboarding.allSet.hintBefore")} <span className="font-medium text-ink">{formatShortcut(accelerator)}</span>{" "}
              {t("onboarding.allSet.hintAfter")}
            </>
          )}
        </span>
        <br />
        {t("onboarding.allSet.privateHint")}
      </p>
      <div className="mt-8 flex flex-col items-center gap-2">
        <Button ref={start} className="h-10 px-6" disabled={starting} onClick={startDictating}>
          {t(starting ? "onboarding.allSet.starting" : running ? "onboarding.allSet.stop" : "onboarding.allSet.start")}
        </Button>
        {running && (
          <p role="status" className="max-w-[360px] text-center text-[13px] text-ink-2">
            {t("onboarding.allSet.running")}
          </p>
        )}
        {unavailable && navigation && (
          <Button variant="ghost" onClick={() => navigation.goTo(SHORTCUT_STEP)}>
            {t("onboarding.shortcut.title")}
          </Button>
        )}
        <Button variant="ghost" onClick={() => void invoke("open_settings_window").catch(() => {})}>
          {t("common.openSettings")}
        </Button>
      </div>
      {error && (
        <p role="alert" className="mt-4 max-w-[360px] text-center text-[13px] text-danger">
          {error}
        </p>
      )}
      <PrivateLine />
    </HeroLayout>
  );
}
