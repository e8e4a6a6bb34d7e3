import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, settingsWith, type FakeBridge } from "../testing/fakeBridge";
import { onSettingsChanged, useSettingsChanged } from "./settings";

describe("onSettingsChanged", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("settings");
  });

  it.each([
    ["drops its own echo by default", "settings", {}, 0],
    ["delivers a change from another window", "main", {}, 1],
    ["delivers its own change when asked", "settings", { includeOwn: true }, 1],
    ["delivers another window's change when own are included", "main", { includeOwn: true }, 1],
  ])("%s", async (_, origin, options, calls) => {
    const callback = vi.fn();
    await onSettingsChanged(callback, options);
    const settings = settingsWith({ interfaceLanguage: "es" });
    bridge.emit("settings-changed", { settings, origin });
    expect(callback).toHaveBeenCalledTimes(calls);
    if (calls) expect(callback).toHaveBeenCalledWith(settings);
  });

  it("stops delivering once unsubscribed", async () => {
    const callback = vi.fn();
    const unsubscribe = await onSettingsChanged(callback);
    unsubscribe();
    bridge.emit("settings-changed", { settings: settingsWith(), origin: "main" });
    expect(callback).not.toHaveBeenCalled();
    expect(bridge.subscribers("settings-changed")).toBe(0);
  });

  it("ignores a payload that is not an object", async () => {
    const callback = vi.fn();
    await onSettingsChanged(callback, { includeOwn: true });
    bridge.emit("settings-changed", null);
    bridge.emit("settings-changed", "settings");
    expect(callback).not.toHaveBeenCalled();
  });

  it("rejects when the page has no bridge", async () => {
    delete window.__VORMEL__;
    await expect(onSettingsChanged(() => {})).rejects.toThrow("bridge is not available");
  });
});

describe("useSettingsChanged", () => {
  it("passes on whether this window's own changes are wanted", async () => {
    const bridge = installFakeBridge("settings");
    const seen: string[] = [];
    const follow = (includeOwn: boolean) =>
      useSettingsChanged((settings) => seen.push(`${includeOwn} ${settings.general.interfaceLanguage}`), { includeOwn }, null);
    renderHook(() => follow(false));
    renderHook(() => follow(true));
    await act(async () => {});
    act(() => bridge.emit("settings-changed", { settings: settingsWith({ interfaceLanguage: "es" }), origin: "settings" }));
    expect(seen).toEqual(["true es"]);
  });
});
