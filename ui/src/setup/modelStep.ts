import { normalizeLocale, type Locale } from "../i18n/translate";

export type ModelPhase =
  | "checking"
  | "idle"
  | "present"
  | "connecting"
  | "downloading"
  | "verifying"
  | "done"
  | "cancelled"
  | "error";

export interface ModelStepState {
  phase: ModelPhase;
  bytesDownloaded: number;
  totalBytes: number;
  errorKind?: string;
  errorDetail?: string;
}

export interface ModelStatus {
  state: "present" | "absent";
  bytesPresent: number | null;
  totalSize: number;
}

export type ModelUpdate =
  | { type: "status"; status: ModelStatus }
  | { type: "start" }
  | { type: "state"; phase: unknown }
  | { type: "progress"; bytesDownloaded: unknown; totalBytes: unknown }
  | { type: "error"; kind: unknown; detail: unknown };

export const INITIAL_MODEL_STATE: ModelStepState = { phase: "checking", bytesDownloaded: 0, totalBytes: 0 };

// Phases the native side may report on "model-download://state"; "done" is handled apart.
const REPORTED_PHASES: ReadonlySet<string> = new Set(["connecting", "downloading", "verifying", "error", "cancelled"]);

// A count from a payload is only trusted when it is a finite, non-negative number.
function count(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

export const isReady = (state: ModelStepState) => state.phase === "done" || state.phase === "present";
export const isBusy = (state: ModelStepState) =>
  state.phase === "connecting" || state.phase === "downloading" || state.phase === "verifying";

export function percentOf(state: ModelStepState): number {
  if (state.totalBytes <= 0) return 0;
  const exact = (state.bytesDownloaded / state.totalBytes) * 100;
  return Math.min(100, Math.max(0, Math.floor(exact + 0.5)));
}

export function isIndeterminate(state: ModelStepState): boolean {
  if (state.phase === "checking" || state.phase === "connecting" || state.phase === "verifying") return true;
  return isBusy(state) && state.totalBytes === 0;
}

/**
 * A byte count in decimal gigabytes with one decimal, written with the interface language's
 * decimal mark: 640000000 is "0.6 GB", in Spanish "0,6 GB".
 */
export function sizeText(bytes: number, locale = "en-US"): string {
  return `${(bytes / 1_000_000_000).toFixed(1).replace(".", DECIMAL_MARK[normalizeLocale(locale)])} GB`;
}

// The interface languages' own marks: a number format would load the whole ICU number and locale
// data into the web process for one character.
const DECIMAL_MARK: Readonly<Record<Locale, string>> = { "en-US": ".", es: "," };

const ERROR_KEYS: Readonly<Record<string, string>> = {
  network: "onboarding.model.error.network",
  sha256: "onboarding.model.error.sha256",
  size: "onboarding.model.error.size",
  io: "onboarding.model.error.io",
  diskFull: "onboarding.model.error.diskFull",
  cancelled: "onboarding.model.error.cancelled",
  manifest: "onboarding.model.error.manifest",
};

/** The text shown for a failed download: the kind's own text, else the detail, else a generic one. */
export function errorText(state: ModelStepState, t: (key: string) => string | undefined): string {
  const key = state.errorKind !== undefined && Object.hasOwn(ERROR_KEYS, state.errorKind) ? ERROR_KEYS[state.errorKind] : undefined;
  const byKind = key ? t(key) : undefined;
  if (byKind) return byKind;
  if (state.errorDetail) return state.errorDetail;
  return t("onboarding.model.status.failed") ?? "";
}

export function applyModelUpdate(state: ModelStepState, update: ModelUpdate): ModelStepState {
  switch (update.type) {
    case "status": {
      const total = count(update.status?.totalSize) ?? 0;
      if (update.status?.state === "present")
        return { phase: "present", bytesDownloaded: total, totalBytes: total };
      return { phase: "idle", bytesDownloaded: count(update.status?.bytesPresent) ?? 0, totalBytes: total };
    }
    case "start":
      if (isBusy(state)) return state;
      return { phase: "connecting", bytesDownloaded: state.bytesDownloaded, totalBytes: state.totalBytes };
    case "state": {
      if (update.phase === "done") {
        return {
          ...state,
          phase: "done",
          bytesDownloaded: state.totalBytes !== 0 ? state.totalBytes : state.bytesDownloaded,
        };
      }
      const phase = text(update.phase);
      return phase !== undefined && REPORTED_PHASES.has(phase) ? { ...state, phase: phase as ModelPhase } : state;
    }
    case "progress": {
      const received = count(update.bytesDownloaded);
      const total = count(update.totalBytes);
      return {
        ...state,
        phase: isReady(state) ? state.phase : "downloading",
        bytesDownloaded: received ?? state.bytesDownloaded,
        totalBytes: total !== undefined && total !== 0 ? total : state.totalBytes,
      };
    }
    case "error": {
      const kind = text(update.kind);
      return {
        ...state,
        phase: kind === "cancelled" ? "cancelled" : "error",
        errorKind: kind,
        errorDetail: text(update.detail),
      };
    }
  }
}
