import { configure, render, screen, waitFor } from "@testing-library/react";
import { expect } from "vitest";
import { I18nProvider } from "../i18n/I18nProvider";
import { SettingsScreen } from "../screens/SettingsScreen";
import { installFakeBridge, settingsWith, type FakeBridge } from "./fakeBridge";
import { FakeSettingsStore } from "./settingsStore";

// A loaded two-core machine can take more than the default second to settle a page.
configure({ asyncUtilTimeout: 10_000 });

export interface OpenedSettings {
  bridge: FakeBridge;
  store: FakeSettingsStore;
}

/** Shows the settings window's page over a fake store; resolves once its settings are shown. */
export async function openSettings({
  settings = settingsWith(),
  query = "",
  productHost = "",
  updatesConfigured = true,
  prepare,
}: {
  settings?: object;
  query?: string;
  productHost?: string;
  updatesConfigured?: boolean;
  prepare?: (bridge: FakeBridge) => void;
} = {}): Promise<OpenedSettings> {
  window.history.replaceState(null, "", `/${query}`);
  const bridge = installFakeBridge("settings");
  const store = new FakeSettingsStore(bridge, settings);
  bridge
    .command("engine_status", () => ({ modelReady: false, recognizerLoaded: false, recording: false }))
    .command("microphone_status", () => "granted")
    .command("accessibility_status", () => "granted");
  prepare?.(bridge);
  render(
    <I18nProvider>
      <SettingsScreen productHost={productHost} updatesConfigured={updatesConfigured} />
    </I18nProvider>,
  );
  await waitFor(() => expect(screen.getByRole("tabpanel").textContent).not.toBe("Loading…"));
  return { bridge, store };
}

