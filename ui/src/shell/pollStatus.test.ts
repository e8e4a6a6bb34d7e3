import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { pollStatus, usePollStatus } from "./pollStatus";

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("pollStatus", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge();
  });
  afterEach(() => {
    vi.useRealTimers();
    setVisibility("visible");
  });

  it("runs at once and on every trigger", async () => {
    const check = vi.fn();
    const stop = pollStatus(check);
    await flush();
    expect(check).toHaveBeenCalledTimes(1);

    window.dispatchEvent(new Event("focus"));
    expect(check).toHaveBeenCalledTimes(2);
    setVisibility("visible");
    expect(check).toHaveBeenCalledTimes(3);
    setVisibility("hidden");
    expect(check).toHaveBeenCalledTimes(3);
    bridge.emit("focus-changed", true);
    expect(check).toHaveBeenCalledTimes(4);
    bridge.emit("focus-changed", false);
    expect(check).toHaveBeenCalledTimes(4);
    stop();
  });

  it.each([
    ["no timer by default", {}, 0],
    ["a timer while pollWhile holds", { pollWhile: true }, 3],
    ["the given interval", { pollWhile: true, intervalMs: 500 }, 6],
    ["no timer for a zero interval", { pollWhile: true, intervalMs: 0 }, 0],
    ["no timer for a negative interval", { pollWhile: true, intervalMs: -5 }, 0],
  ])("has %s", async (_, options, ticks) => {
    const check = vi.fn();
    const stop = pollStatus(check, options);
    await flush();
    vi.advanceTimersByTime(3000);
    expect(check).toHaveBeenCalledTimes(1 + ticks);
    stop();
  });

  it("stops every trigger when stopped", async () => {
    const check = vi.fn();
    const stop = pollStatus(check, { pollWhile: true });
    await flush();
    stop();
    window.dispatchEvent(new Event("focus"));
    setVisibility("visible");
    bridge.emit("focus-changed", true);
    vi.advanceTimersByTime(5000);
    expect(check).toHaveBeenCalledTimes(1);
    expect(bridge.subscribers("focus-changed")).toBe(0);
  });

  it("undoes a focus subscription that completes after the stop", async () => {
    bridge.holdSubscriptions = true;
    const check = vi.fn();
    const stop = pollStatus(check);
    stop();
    bridge.releaseSubscriptions();
    await flush();
    expect(bridge.subscribers("focus-changed")).toBe(0);
    bridge.emit("focus-changed", true);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("warns and goes on without focus changes when subscribing fails", async () => {
    bridge.refuseFocusSubscription = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const check = vi.fn();
    const stop = pollStatus(check, { pollWhile: true });
    await flush();
    expect(warn).toHaveBeenCalledWith("Failed to subscribe to window focus changes:", expect.any(Error));
    window.dispatchEvent(new Event("focus"));
    vi.advanceTimersByTime(1000);
    expect(check).toHaveBeenCalledTimes(3);
    stop();
  });
});

describe("usePollStatus", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    installFakeBridge();
  });
  afterEach(() => vi.useRealTimers());

  it("restarts with the immediate run when an option changes and stops on unmount", async () => {
    const check = vi.fn();
    const { rerender, unmount } = renderHook(({ pollWhile }) => usePollStatus(check, { pollWhile }), {
      initialProps: { pollWhile: true },
    });
    await flush();
    expect(check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(check).toHaveBeenCalledTimes(2);

    rerender({ pollWhile: false });
    expect(check).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(5000);
    expect(check).toHaveBeenCalledTimes(3);

    rerender({ pollWhile: false });
    expect(check).toHaveBeenCalledTimes(3);

    unmount();
    window.dispatchEvent(new Event("focus"));
    expect(check).toHaveBeenCalledTimes(3);
  });

  it("restarts when the check function changes", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ check }) => usePollStatus(check), {
      initialProps: { check: first },
    });
    rerender({ check: second });
    window.dispatchEvent(new Event("focus"));
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    unmount();
  });
});
