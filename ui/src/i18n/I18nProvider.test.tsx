import { act, render, renderHook, screen } from "@testing-library/react";
import { memo } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, settingsWith, type FakeBridge } from "../testing/fakeBridge";
import { I18nProvider, useI18n, type I18nValue } from "./I18nProvider";

function BackLabel() {
  const { t, locale } = useI18n();
  return (
    <p data-locale={locale}>
      {t("common.back")} / {t("onboarding.stepCounter", { step: 3, total: 8 })}
    </p>
  );
}

const flush = () => act(async () => {});
const changed = (interfaceLanguage: unknown, origin = "settings") => ({
  settings: settingsWith({ interfaceLanguage }),
  origin,
});

describe("I18nProvider", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("main");
  });

  it.each([
    ["es", "Atrás / Paso 3 de 8"],
    ["en-US", "Back / Step 3 of 8"],
    ["de", "Back / Step 3 of 8"],
    [42, "Back / Step 3 of 8"],
  ])("shows the stored language %j", async (language, text) => {
    bridge.command("get_settings", () => settingsWith({ interfaceLanguage: language }));
    render(
      <I18nProvider>
        <BackLabel />
      </I18nProvider>,
    );
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("switches language when another window changes it, and back", async () => {
    bridge.command("get_settings", () => settingsWith({ interfaceLanguage: "de" }));
    render(
      <I18nProvider>
        <BackLabel />
      </I18nProvider>,
    );
    await flush();
    expect(screen.getByText("Back / Step 3 of 8")).toBeTruthy();

    act(() => bridge.emit("settings-changed", changed("es")));
    expect(screen.getByText("Atrás / Paso 3 de 8")).toBeTruthy();
    expect(document.documentElement.lang).toBe("es");

    act(() => bridge.emit("settings-changed", changed("fr", "main")));
    expect(screen.getByText("Back / Step 3 of 8")).toBeTruthy();
    expect(document.documentElement.lang).toBe("en");
  });

  it("falls back to English when the settings cannot be read", async () => {
    bridge.command("get_settings", () => {
      throw "no settings";
    });
    render(
      <I18nProvider initialLocale="es">
        <BackLabel />
      </I18nProvider>,
    );
    expect(screen.getByText("Atrás / Paso 3 de 8")).toBeTruthy();
    await flush();
    expect(screen.getByText("Back / Step 3 of 8")).toBeTruthy();
  });

  it("keeps the initial locale and asks nothing when not following settings", async () => {
    render(
      <I18nProvider initialLocale="es" followSettings={false}>
        <BackLabel />
      </I18nProvider>,
    );
    await flush();
    act(() => bridge.emit("settings-changed", changed("en-US")));
    expect(screen.getByText("Atrás / Paso 3 de 8")).toBeTruthy();
    expect(bridge.calls).toEqual([]);
  });

  it("does not let a late first reply undo a newer change", async () => {
    let answer: (value: unknown) => void = () => {};
    bridge.command("get_settings", () => new Promise((resolve) => (answer = resolve)));
    render(
      <I18nProvider>
        <BackLabel />
      </I18nProvider>,
    );
    await flush();
    act(() => bridge.emit("settings-changed", changed("es")));
    answer(settingsWith({ interfaceLanguage: "en-US" }));
    await flush();
    expect(screen.getByText("Atrás / Paso 3 de 8")).toBeTruthy();
  });

  it("undoes its subscription when it goes away, also one that completes late", async () => {
    bridge.command("get_settings", () => settingsWith());
    const first = render(<I18nProvider />);
    await flush();
    expect(bridge.subscribers("settings-changed")).toBe(1);
    first.unmount();
    expect(bridge.subscribers("settings-changed")).toBe(0);

    bridge.holdSubscriptions = true;
    const second = render(<I18nProvider />);
    second.unmount();
    bridge.releaseSubscriptions();
    await flush();
    expect(bridge.subscribers("settings-changed")).toBe(0);
  });

  it("provides a value that changes only with the locale", async () => {
    bridge.command("get_settings", () => settingsWith({ interfaceLanguage: "en-US" }));
    const seen: I18nValue[] = [];
    const Probe = memo(function Probe() {
      seen.push(useI18n());
      return null;
    });
    const tree = (n: number) => (
      <I18nProvider>
        <Probe />
        <span>{n}</span>
      </I18nProvider>
    );
    const { rerender } = render(tree(1));
    await flush();
    rerender(tree(2));
    act(() => bridge.emit("settings-changed", changed("en-US")));
    expect(new Set(seen).size).toBe(1);
    act(() => bridge.emit("settings-changed", changed("es")));
    expect(new Set(seen).size).toBe(2);
    expect(seen.at(-1)?.locale).toBe("es");
  });
});

describe("useI18n", () => {
  it("throws outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useI18n())).toThrow("useI18n must be used within an I18nProvider");
  });
});
