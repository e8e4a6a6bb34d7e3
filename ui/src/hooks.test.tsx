import { act, render, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, type Unlisten } from "./bridge";
import {
  keepSubscription,
  useAlive,
  useBridgeEvent,
  useFocusWhen,
  useFollowed,
  useSubscription,
  type Failure,
} from "./hooks";
import { useSettingsChanged } from "./shell/settings";
import { installFakeBridge, type FakeBridge } from "./testing/fakeBridge";

const flush = () => act(async () => {});

/** A subscription that completes when the test says so. */
function pending() {
  const unlisten = vi.fn();
  let complete: () => void = () => {};
  const subscription = new Promise<Unlisten>((resolve) => (complete = () => resolve(unlisten)));
  return { subscription, unlisten, complete };
}

describe("keepSubscription", () => {
  it.each([
    ["before the subscription completes", true],
    ["after it completed", false],
  ])("undoes it exactly once when stopped %s", async (_, stopFirst) => {
    const { subscription, unlisten, complete } = pending();
    const stop = keepSubscription(subscription, null);
    if (stopFirst) stop();
    complete();
    await flush();
    if (!stopFirst) stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
    stop();
    await flush();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("leaves a subscription in place until stopped", async () => {
    const { subscription, unlisten, complete } = pending();
    keepSubscription(subscription, null);
    complete();
    await flush();
    expect(unlisten).not.toHaveBeenCalled();
  });

  it.each<[string, Failure, unknown[][]]>([
    ["writes the warning with the error", "Failed to follow things:", [["Failed to follow things:", "refused"]]],
    ["says nothing when asked to", null, []],
  ])("on a failed subscription %s", async (_, failure, warnings) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const stop = keepSubscription(Promise.reject("refused"), failure);
    await flush();
    expect(warn.mock.calls).toEqual(warnings);
    expect(stop).not.toThrow();
  });
});

describe("useAlive", () => {
  it("is true while the component is shown and false once it is gone", () => {
    const { result, unmount } = renderHook(() => useAlive());
    expect(result.current.current).toBe(true);
    unmount();
    expect(result.current.current).toBe(false);
  });
});

describe("subscription hooks", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("main");
  });

  // Each hook, subscribed to the event it names, with a handler.
  const hooks: Array<[string, string, (handler: (value: unknown) => void) => void]> = [
    ["useBridgeEvent", "engine://state", (handler) => useBridgeEvent("engine://state", handler, null)],
    ["useSettingsChanged", "settings-changed", (handler) => useSettingsChanged(handler, { includeOwn: true }, null)],
    [
      "useFollowed",
      "engine://state",
      (handler) =>
        handler(
          useFollowed<unknown>("initial", {
            first: () => new Promise(() => {}),
            follow: (deliver) => listen("engine://state", ({ payload }) => deliver(payload)),
            failure: null,
          }),
        ),
    ],
  ];

  it.each(hooks)("%s undoes a subscription that completes after the component went away", async (_, event, use) => {
    bridge.holdSubscriptions = true;
    const { unmount } = renderHook(() => use(() => {}));
    unmount();
    bridge.releaseSubscriptions();
    await flush();
    expect(bridge.subscribers(event)).toBe(0);
  });

  it.each(hooks)("%s lets go of its subscription when the component goes", async (_, event, use) => {
    const { unmount } = renderHook(() => use(() => {}));
    await flush();
    expect(bridge.subscribers(event)).toBe(1);
    unmount();
    expect(bridge.subscribers(event)).toBe(0);
  });

  it("hands every delivery to the handler of the latest render without subscribing again", async () => {
    const subscribe = vi.fn((deliver: (value: number) => void) => listen<number>("count", ({ payload }) => deliver(payload)));
    const seen: string[] = [];
    const { rerender } = renderHook(({ name }) => useSubscription(subscribe, (n) => seen.push(`${name} ${n}`), "count", null), {
      initialProps: { name: "first" },
    });
    await flush();
    act(() => bridge.emit("count", 1));
    rerender({ name: "second" });
    act(() => bridge.emit("count", 2));
    expect(seen).toEqual(["first 1", "second 2"]);
    expect(subscribe).toHaveBeenCalledTimes(1);
    expect(bridge.subscribers("count")).toBe(1);
  });

  it("subscribes again when its key changes and lets go of the old one", async () => {
    const seen: string[] = [];
    const { rerender } = renderHook(({ event }) => useBridgeEvent<string>(event, (p) => seen.push(p)), {
      initialProps: { event: "one" },
    });
    await flush();
    rerender({ event: "two" });
    await flush();
    expect([bridge.subscribers("one"), bridge.subscribers("two")]).toEqual([0, 1]);
    act(() => bridge.emit("one", "old"));
    act(() => bridge.emit("two", "new"));
    expect(seen).toEqual(["new"]);
  });

  it("delivers nothing to a gone component, also when the subscription cannot be undone", async () => {
    let deliver: (value: string) => void = () => {};
    const handler = vi.fn();
    const { unmount } = renderHook(() =>
      useSubscription<string>(
        (to) => {
          deliver = to;
          return Promise.resolve(() => {});
        },
        handler,
        "stuck",
        null,
      ),
    );
    await flush();
    deliver("while shown");
    unmount();
    deliver("after");
    expect(handler.mock.calls).toEqual([["while shown"]]);
  });

  it.each<[string, Failure | undefined, unknown[]]>([
    ["names the event by default", undefined, ["Failed to subscribe to engine://state:"]],
    ["uses the text it is given", "Failed to follow the engine:", ["Failed to follow the engine:"]],
    ["says nothing when asked to", null, []],
  ])("useBridgeEvent on a failed subscription %s", async (_, failure, texts) => {
    delete window.__VORMEL__;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    renderHook(() => useBridgeEvent("engine://state", () => {}, failure));
    await flush();
    expect(warn.mock.calls.map((call) => call[0])).toEqual(texts);
  });
});

describe("useFollowed", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("main");
  });

  const followed = (enabled?: boolean) =>
    useFollowed<unknown>("initial", {
      enabled,
      first: () => invoke("ask"),
      follow: (deliver) => listen("changed", ({ payload }) => deliver(payload)),
      failure: null,
    });

  it("shows the initial value, then the first answer, then every change", async () => {
    bridge.command("ask", () => "answer");
    const { result } = renderHook(() => followed());
    expect(result.current).toBe("initial");
    await flush();
    expect(result.current).toBe("answer");
    act(() => bridge.emit("changed", "change"));
    expect(result.current).toBe("change");
  });

  it("does not let a first answer that comes after a change undo it", async () => {
    let answer: (value: unknown) => void = () => {};
    bridge.command("ask", () => new Promise((resolve) => (answer = resolve)));
    const { result } = renderHook(() => followed());
    await flush();
    act(() => bridge.emit("changed", "change"));
    answer("older answer");
    await flush();
    expect(result.current).toBe("change");
  });

  it("neither asks nor follows while disabled, and starts both when enabled", async () => {
    bridge.command("ask", () => "answer");
    const { result, rerender } = renderHook(({ enabled }) => followed(enabled), { initialProps: { enabled: false } });
    await flush();
    act(() => bridge.emit("changed", "change"));
    expect([result.current, bridge.calls.length, bridge.subscribers("changed")]).toEqual(["initial", 0, 0]);

    rerender({ enabled: true });
    await flush();
    expect([result.current, bridge.calls.length, bridge.subscribers("changed")]).toEqual(["answer", 1, 1]);
  });

  it("keeps a function as a value rather than calling it", async () => {
    const value = () => "called";
    const { result } = renderHook(() =>
      useFollowed<unknown>(null, { first: async () => value, follow: () => new Promise(() => {}), failure: null }),
    );
    await flush();
    expect(result.current).toBe(value);
  });
});

describe("useFocusWhen", () => {
  function Probe({ when }: { when: boolean }) {
    const ref = useFocusWhen<HTMLButtonElement>(when);
    return <button ref={ref}>continue</button>;
  }

  it("moves the focus to the element when the condition becomes true", () => {
    const { getByRole, rerender } = render(<Probe when={false} />);
    expect(document.activeElement).not.toBe(getByRole("button"));
    rerender(<Probe when={true} />);
    expect(document.activeElement).toBe(getByRole("button"));
  });
});
