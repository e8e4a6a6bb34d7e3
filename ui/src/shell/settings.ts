import { currentWindowLabel, listen, type Unlisten } from "../bridge";
import { useSubscription, type Failure } from "../hooks";

/** The settings document as the native side sends it; unknown keys are kept as they came. */
export interface Settings {
  schemaVersion: number;
  general: {
    launchAtLogin: boolean;
    showInMenuBar: boolean;
    showInDock: boolean;
    showStatusOverlay: boolean;
    appearance: unknown;
    interfaceLanguage: string;
    updateChannel: string;
    autoCheckUpdates: boolean;
    onboardingCompleted: boolean;
    [extra: string]: unknown;
  };
  dictation: {
    shortcut: { accelerator: string | null; [extra: string]: unknown };
    language: string;
    inputDeviceId: string | null;
    activeModelId: string | null;
    [extra: string]: unknown;
  };
  text: {
    autoCapitalize: boolean;
    autoPunctuate: boolean;
    smartFormatting: boolean;
    removeFillers: boolean;
    profanityFilter: boolean;
    customVocabulary: string[];
    [extra: string]: unknown;
  };
  [extra: string]: unknown;
}

/** Payload of "settings-changed": the whole document after a change and the window that made it. */
export interface SettingsChanged {
  settings: Settings;
  origin: string;
}

export interface SettingsChangedOptions {
  /** Also deliver the changes this window made itself (default false). */
  includeOwn?: boolean;
}

/**
 * Calls `callback` with the new document of every "settings-changed". Unless `includeOwn` is
 * set, a change whose origin is this window is dropped: the window already has the reply of its
 * own update. Resolves to the unsubscribe function.
 */
export function onSettingsChanged(
  callback: (settings: Settings) => void,
  { includeOwn = false }: SettingsChangedOptions = {},
): Promise<Unlisten> {
  return listen<SettingsChanged>("settings-changed", ({ payload }) => {
    if (!payload || typeof payload !== "object") return;
    if (!includeOwn && payload.origin === currentWindowLabel()) return;
    callback(payload.settings);
  });
}

/** `onSettingsChanged` for as long as the calling component is shown (`useSubscription`). */
export function useSettingsChanged(
  handler: (settings: Settings) => void,
  { includeOwn = false }: SettingsChangedOptions,
  failure: Failure,
): void {
  useSubscription<Settings>((deliver) => onSettingsChanged(deliver, { includeOwn }), handler, includeOwn, failure);
}
