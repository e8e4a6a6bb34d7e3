import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { useAlive } from "../hooks";
import { useSettingsChanged, type Settings } from "../shell/settings";
import { errorText } from "./updateStatus";

/** A one-leaf patch: one section, one key. */
export type SettingsPatch = Readonly<Record<string, Readonly<Record<string, unknown>>>>;

export interface SettingsDocument {
  /** The current settings; null until the first answer. */
  settings: Settings | null;
  /** The text of the last rejected update, until an update succeeds. */
  updateError: string | null;
  /** Sends the patch; the reply replaces the settings. Resolves to whether it was stored. */
  update: (patch: SettingsPatch) => Promise<boolean>;
}

export function useSettingsDocument(): SettingsDocument {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const alive = useAlive();
  // Once a change or a reply has arrived, a slower first answer can only be older.
  const replaced = useRef(false);

  useEffect(() => {
    invoke<Settings>("get_settings").then(
      (first) => {
        if (alive.current && !replaced.current) setSettings(first);
      },
      (error: unknown) => console.warn("Failed to read settings:", error),
    );
  }, [alive]);
  useSettingsChanged(
    (changed) => {
      replaced.current = true;
      setSettings(changed);
    },
    {},
    "Failed to follow settings changes:",
  );

  const update = useCallback(async (patch: SettingsPatch) => {
    try {
      const next = await invoke<Settings>("update_settings", { patch });
      if (alive.current) {
        replaced.current = true;
        setSettings(next);
        setUpdateError(null);
      }
      return true;
    } catch (error) {
      if (alive.current) setUpdateError(errorText(error));
      return false;
    }
  }, []);

  return { settings, updateError, update };
}
