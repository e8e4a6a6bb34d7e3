import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, settingsWith, type FakeBridge } from "../testing/fakeBridge";
import { FakeColorScheme, removeMatchMedia } from "../testing/matchMedia";
import { applyAppearance, normalizeAppearance, useAppearanceFollower } from "./appearance";

const html = document.documentElement;
const theme = () => html.getAttribute("data-theme");
const flush = () => act(async () => {});

afterEach(() => {
  removeMatchMedia();
  html.removeAttribute("data-theme");
  html.removeAttribute("data-appearance");
});

describe("normalizeAppearance", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["auto", "auto"],
    ["sepia", "auto"],
    ["", "auto"],
    ["Dark", "auto"],
    [null, "auto"],
    [undefined, "auto"],
    [1, "auto"],
  ])("%j is %j", (value, expected) => {
    expect(normalizeAppearance(value)).toBe(expected);
  });
});

describe("applyAppearance", () => {
  it.each<[string, unknown, boolean | null, string, string]>([
    ["light on a dark system", "light", true, "light", "light"],
    ["dark on a light system", "dark", false, "dark", "dark"],
    ["auto on a dark system", "auto", true, "auto", "dark"],
    ["auto on a light system", "auto", false, "auto", "light"],
    ["an unknown value as auto", "sepia", true, "auto", "dark"],
    ["auto without media queries as light", "auto", null, "auto", "light"],
  ])("sets %s", (_, value, systemDark, appearance, expectedTheme) => {
    if (systemDark !== null) new FakeColorScheme(systemDark).install();
    applyAppearance(value);
    expect(html.getAttribute("data-appearance")).toBe(appearance);
    expect(theme()).toBe(expectedTheme);
  });
});

describe("useAppearanceFollower", () => {
  let bridge: FakeBridge;
  let scheme: FakeColorScheme;
  beforeEach(() => {
    bridge = installFakeBridge("main");
    scheme = new FakeColorScheme(false);
    scheme.install();
  });

  it("follows the system live in auto", async () => {
    bridge.command("get_settings", () => settingsWith({ appearance: "auto" }));
    const { unmount } = renderHook(() => useAppearanceFollower());
    await flush();
    expect(theme()).toBe("light");
    act(() => scheme.set(true));
    expect(theme()).toBe("dark");
    act(() => scheme.set(false));
    expect(theme()).toBe("light");
    unmount();
    expect(scheme.listenerCount).toBe(0);
  });

  it("ignores the system in light and stops listening", async () => {
    bridge.command("get_settings", () => settingsWith({ appearance: "light" }));
    renderHook(() => useAppearanceFollower());
    await flush();
    expect(html.getAttribute("data-appearance")).toBe("light");
    expect(scheme.listenerCount).toBe(0);
    act(() => scheme.set(true));
    expect(theme()).toBe("light");
  });

  it("takes every window's change, its own included", async () => {
    bridge.command("get_settings", () => settingsWith({ appearance: "light" }));
    renderHook(() => useAppearanceFollower());
    await flush();
    act(() => bridge.emit("settings-changed", { settings: settingsWith({ appearance: "dark" }), origin: "main" }));
    expect(theme()).toBe("dark");
    act(() => bridge.emit("settings-changed", { settings: settingsWith({ appearance: "auto" }), origin: "settings" }));
    expect(html.getAttribute("data-appearance")).toBe("auto");
    act(() => scheme.set(true));
    expect(theme()).toBe("dark");
  });

  it("stays auto when the settings cannot be read", async () => {
    bridge.command("get_settings", () => {
      throw "settings unavailable";
    });
    scheme.dark = true;
    renderHook(() => useAppearanceFollower());
    await flush();
    expect(html.getAttribute("data-appearance")).toBe("auto");
    expect(theme()).toBe("dark");
  });

  it("does not let a late first reply undo a newer change", async () => {
    let answer: (value: unknown) => void = () => {};
    bridge.command("get_settings", () => new Promise((resolve) => (answer = resolve)));
    renderHook(() => useAppearanceFollower());
    await flush();
    act(() => bridge.emit("settings-changed", { settings: settingsWith({ appearance: "dark" }), origin: "settings" }));
    answer(settingsWith({ appearance: "light" }));
    await flush();
    expect(theme()).toBe("dark");
  });

  it("drops a subscription that completes after the component is gone", async () => {
    bridge.command("get_settings", () => settingsWith());
    bridge.holdSubscriptions = true;
    const { unmount } = renderHook(() => useAppearanceFollower());
    unmount();
    bridge.releaseSubscriptions();
    await flush();
    expect(bridge.subscribers("settings-changed")).toBe(0);
  });
});
