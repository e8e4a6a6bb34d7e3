import { act, render } from "@testing-library/react";
import { I18nProvider } from "../i18n/I18nProvider";
import { MainWindow } from "../screens/MainWindow";
import { installFakeBridge, settingsWith, type FakeBridge } from "./fakeBridge";

export interface World {
  microphone?: string;
  accessibility?: string;
  modelReady?: boolean;
  completed?: boolean;
  locale?: string;
}

/** A fake native side whose answers say what is in place; tests override single commands. */
export function installWorld({ microphone = "granted", accessibility = "granted", modelReady = true, completed = false }: World = {}): FakeBridge {
  const bridge = installFakeBridge("main");
  let settings = settingsWith({ onboardingCompleted: completed }) as Record<string, Record<string, unknown>>;
  bridge
    .command("get_settings", () => structuredClone(settings))
    .command("update_settings", (args) => {
      const patch = (args as { patch: Record<string, Record<string, unknown>> }).patch;
      const next = structuredClone(settings);
      for (const [section, values] of Object.entries(patch)) {
        for (const [key, value] of Object.entries(values)) {
          const current = next[section][key];
          next[section][key] =
            value && typeof value === "object" && current && typeof current === "object" ? { ...current, ...value } : value;
        }
      }
      settings = next;
      return structuredClone(settings);
    })
    .command("microphone_status", () => microphone)
    .command("accessibility_status", () => accessibility)
    .command("engine_status", () => ({ modelReady }))
    .command("model_status", () => ({ state: modelReady ? "present" : "absent", bytesPresent: null, totalSize: 640_000_000 }))
    .command("download_model", () => null)
    .command("set_shortcut", () => null)
    .command("toggle_dictation", () => null)
    .command("open_settings_window", () => null)
    .command("request_microphone", () => microphone)
    .command("request_accessibility", () => accessibility);
  return bridge;
}

/** Lets every settled promise and the renders it causes run. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

export async function renderMainWindow(locale = "en-US") {
  const view = render(
    <I18nProvider initialLocale={locale} followSettings={false}>
      <MainWindow />
    </I18nProvider>,
  );
  await settle();
  return view;
}

export const commandsCalled = (bridge: FakeBridge) => bridge.calls.map((c) => c.cmd);
