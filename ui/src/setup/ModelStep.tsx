import { useEffect, useReducer, useRef, useState } from "react";
import { invoke } from "../bridge";
import { Button } from "../components/Button";
import { useI18n } from "../i18n/I18nProvider";
import { useAlive, useBridgeEvent, useFocusWhen } from "../hooks";
import { Icon } from "./icons";
import { SidebarStep } from "./layouts";
import {
  applyModelUpdate,
  errorText,
  INITIAL_MODEL_STATE,
  isIndeterminate,
  isReady,
  percentOf,
  sizeText,
  type ModelStatus,
  type ModelStepState,
} from "./modelStep";
import { useNavigation } from "./navigation";
import { MODEL_STEP } from "./steps";

interface StatePayload {
  phase?: unknown;
}
interface ProgressPayload {
  bytesDownloaded?: unknown;
  totalBytes?: unknown;
}
interface ErrorPayload {
  kind?: unknown;
  detail?: unknown;
}

const STATUS_KEYS: Readonly<Record<string, string>> = {
  checking: "onboarding.model.status.checking",
  idle: "onboarding.model.status.preparing",
  connecting: "onboarding.model.status.connecting",
  downloading: "onboarding.model.status.downloading",
  verifying: "onboarding.model.status.verifying",
  done: "onboarding.model.status.ready",
  present: "onboarding.model.status.present",
  cancelled: "onboarding.model.status.paused",
};

type Translate = (key: string, params?: Readonly<Record<string, unknown>>) => string | undefined;

function statusLine(state: ModelStepState, t: Translate, locale: string): string {
  if (state.phase === "error") return errorText(state, t);
  return (
    t(STATUS_KEYS[state.phase], {
      downloaded: sizeText(state.bytesDownloaded, locale),
      total: sizeText(state.totalBytes, locale),
    }) ?? ""
  );
}

// The spoken message for a phase, or undefined where the previous message stands.
function liveMessage(state: ModelStepState, t: Translate): string | undefined {
  switch (state.phase) {
    case "connecting":
      return t("onboarding.model.live.connecting");
    case "downloading":
      return t("onboarding.model.live.downloading", { percent: percentOf(state) });
    case "verifying":
      return t("onboarding.model.live.verifying");
    case "done":
    case "present":
      return t("onboarding.model.live.ready");
    case "error":
      return t("onboarding.model.live.failed", { detail: errorText(state, t) });
    case "cancelled":
      return t("onboarding.model.live.paused");
    default:
      return undefined;
  }
}

export function ModelDownloadCard({ state, onStart }: { state: ModelStepState; onStart: () => void }) {
  const { t, locale } = useI18n();
  const ready = isReady(state);
  const failed = state.phase === "error";
  const indeterminate = isIndeterminate(state);
  const percent = percentOf(state);
  const [live, setLive] = useState("");
  const message = liveMessage(state, t);
  useEffect(() => {
    if (message !== undefined) setLive(message);
  }, [message]);

  // An indeterminate bar keeps its last width.
  const lastWidth = useRef(0);
  if (!indeterminate) lastWidth.current = ready ? 100 : percent;
  const fill = ready ? "bg-success" : failed ? "bg-danger" : "bg-accent";
  const ink = ready ? "text-success-ink" : failed ? "text-danger" : "text-ink-3";

  let right = null;
  if (failed)
    right = (
      <Button variant="secondary" onClick={onStart}>
        {t("onboarding.model.tryAgain")}
      </Button>
    );
  else if (state.phase === "cancelled")
    right = (
      <Button variant="secondary" onClick={onStart}>
        {t("onboarding.model.resume")}
      </Button>
    );
  else if (ready) right = <span className="text-[12px] text-success-ink">100%</span>;
  else if (state.phase === "downloading" && !indeterminate)
    right = <span className="font-mono text-[12px] text-ink-3">{percent}%</span>;

  return (
    <div className="flex flex-col gap-3.5 rounded-[10px] border border-hairline-soft bg-card p-4">
      <div className="flex items-center gap-3">
        <span
          className={`flex size-10 items-center justify-center rounded-full ${ready ? "bg-success/15 text-success-ink" : "bg-accent-tint text-accent"}`}
        >
          <Icon name={ready ? "check" : "chip"} className="size-5" />
        </span>
        <div className="min-w-0 flex-1">
          <p className="text-[14px] font-semibold">Parakeet TDT 0.6b v3</p>
          <p className="text-[12px] text-ink-3">{t("onboarding.model.subtitle")}</p>
        </div>
        <span className="rounded-full bg-accent-tint px-2.5 py-0.5 text-[11px] font-medium text-accent">
          {t("onboarding.model.badge")}
        </span>
      </div>
      <div
        role="progressbar"
        aria-label={t("onboarding.model.progressAria")}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={indeterminate ? undefined : ready ? 100 : percent}
        aria-busy={indeterminate || undefined}
        className="h-1.5 overflow-hidden rounded-[3px] bg-hairline"
      >
        <div
          data-testid="model-progress-fill"
          className={`h-full rounded-[3px] transition-[width] duration-300 ${fill}`}
          style={{ width: `${lastWidth.current}%` }}
        />
      </div>
      <div className="flex min-h-9 items-center justify-between gap-3">
        <p data-testid="model-status-line" className={`text-[12px] ${ink}`}>
          {statusLine(state, t, locale)}
        </p>
        {right}
      </div>
      <p aria-live="polite" className="sr-only">
        {live}
      </p>
    </div>
  );
}

export function ModelStep() {
  const { t } = useI18n();
  const navigation = useNavigation();
  const alive = useAlive();
  const [state, dispatch] = useReducer(applyModelUpdate, INITIAL_MODEL_STATE);
  const autoStarted = useRef(false);

  // Events of a step that is gone are dropped by the hook itself.
  useBridgeEvent<StatePayload>("model-download://state", (p) => dispatch({ type: "state", phase: p?.phase }));
  useBridgeEvent<ProgressPayload>("model-download://progress", (p) =>
    dispatch({ type: "progress", bytesDownloaded: p?.bytesDownloaded, totalBytes: p?.totalBytes }),
  );
  useBridgeEvent<ErrorPayload>("model-download://error", (p) =>
    dispatch({ type: "error", kind: p?.kind, detail: p?.detail }),
  );

  const start = () => {
    dispatch({ type: "start" });
    // Refusals (one already running) are ignored: the events say what happens.
    invoke("download_model").catch(() => {});
  };

  useEffect(() => {
    invoke<ModelStatus>("model_status").then(
      (status) => {
        if (!alive.current) return;
        dispatch({ type: "status", status });
        if (status?.state === "absent" && !autoStarted.current) {
          autoStarted.current = true;
          start();
        }
      },
      () => {
        if (alive.current) dispatch({ type: "error", kind: "network", detail: "" });
      },
    );
  }, [alive]);

  const ready = isReady(state);
  const { complete } = navigation;
  useEffect(() => {
    if (ready) complete(MODEL_STEP);
  }, [ready, complete]);
  const continueRef = useFocusWhen<HTMLButtonElement>(ready);

  return (
    <SidebarStep
      id={MODEL_STEP}
      title={t("onboarding.model.title") ?? ""}
      body={t("onboarding.model.body") ?? ""}
      continueEnabled={ready}
      continueRef={continueRef}
    >
      <ModelDownloadCard state={state} onStart={start} />
    </SidebarStep>
  );
}
