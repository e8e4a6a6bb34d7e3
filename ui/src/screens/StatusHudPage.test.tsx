import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n/I18nProvider";
import { installFakeBridge, settingsWith, type FakeBridge } from "../testing/fakeBridge";
import { StatusHudPage } from "./StatusHudPage";

const flush = async () => {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
};

function withAccelerator(accelerator: string | null, general: Record<string, unknown> = {}) {
  const settings = settingsWith(general) as { dictation: { shortcut: { accelerator: string | null } } };
  settings.dictation.shortcut.accelerator = accelerator;
  return settings;
}

function hudBridge(state: () => unknown, settings: () => unknown = () => withAccelerator(null)): FakeBridge {
  return installFakeBridge("status-hud").command("status_hud_state", state).command("get_settings", settings);
}

// What the pill shows, read the way a person (or a screen reader) would.
function shown() {
  const pill = screen.getByRole("status");
  const bars = pill.querySelectorAll("[data-indicator=wave] > span");
  const dots = [...pill.querySelectorAll<HTMLElement>("[data-indicator=dots] > span")];
  return {
    name: pill.getAttribute("aria-label"),
    text: [...pill.querySelectorAll("div.flex-col > span")].map((s) => s.textContent),
    bars: [...bars].map((b) => (b as HTMLElement).style.height),
    dots: dots.map((d) => d.style.opacity),
  };
}

interface Form {
  name: string;
  text: string[];
  bars: string[];
  dots: string[];
}

const LISTENING: Form = {
  name: "Listening…",
  text: ["Listening…", "Alt+Space to stop"],
  bars: ["10px", "20px", "32px", "16px", "26px", "12px", "22px"],
  dots: [],
};
const TRANSCRIBING: Form = {
  name: "Transcribing…",
  text: ["Transcribing…", "On-device · Local model"],
  bars: [],
  dots: ["1", "0.55", "0.3"],
};

describe("StatusHudPage", () => {
  it.each<[string, () => unknown, Form]>([
    ["null", () => null, LISTENING],
    ["listening", () => "listening", LISTENING],
    ["transcribing", () => "transcribing", TRANSCRIBING],
    ["an unexpected value", () => "TRANSCRIBING", LISTENING],
    ["a rejection", () => Promise.reject("no state"), LISTENING],
  ])("the reply %s shows its form", async (_, reply, form) => {
    hudBridge(reply);
    render(<StatusHudPage />);
    await flush();
    expect(shown()).toEqual(form);
  });

  it("follows the native side's events, an unknown one meaning listening", async () => {
    const bridge = hudBridge(() => null);
    render(<StatusHudPage />);
    await flush();
    act(() => bridge.emit("status-hud://state", "transcribing"));
    expect(shown()).toEqual(TRANSCRIBING);
    act(() => bridge.emit("status-hud://state", "listening"));
    expect(shown()).toEqual(LISTENING);
    act(() => bridge.emit("status-hud://state", "transcribing"));
    act(() => bridge.emit("status-hud://state", { phase: "transcribing" }));
    expect(shown()).toEqual(LISTENING);
  });

  it("an event that comes before the reply is overwritten by the reply", async () => {
    let answer: (value: unknown) => void = () => {};
    const bridge = hudBridge(() => new Promise((resolve) => (answer = resolve)));
    render(<StatusHudPage />);
    await flush();
    act(() => bridge.emit("status-hud://state", "transcribing"));
    expect(shown().name).toBe("Transcribing…");
    answer("listening");
    await flush();
    expect(shown()).toEqual(LISTENING);
  });

  it.each<[string, () => unknown, string]>([
    ["no stored accelerator", () => withAccelerator(null), "Alt+Space to stop"],
    ["Control+Command+D", () => withAccelerator("Control+Command+D"), "Ctrl+Super+D to stop"],
    ["a rejected get_settings", () => Promise.reject("no settings"), "Alt+Space to stop"],
  ])("the subtitle with %s reads %j", async (_, settings, subtitle) => {
    hudBridge(() => "listening", settings);
    render(<StatusHudPage />);
    await flush();
    expect(shown().text[1]).toBe(subtitle);
  });

  it("a shortcut changed in another window updates the subtitle", async () => {
    const bridge = hudBridge(() => "listening");
    render(<StatusHudPage />);
    await flush();
    act(() => bridge.emit("settings-changed", { settings: withAccelerator("Shift+Alt+K"), origin: "main" }));
    expect(shown().text[1]).toBe("Alt+Shift+K to stop");
    act(() => bridge.emit("settings-changed", { settings: withAccelerator(null), origin: "settings" }));
    expect(shown().text[1]).toBe("Alt+Space to stop");
  });

  it.each<[string, string | null, unknown, string]>([
    ["nothing is registered", null, null, "Shortcut unavailable"],
    ["the default stands in for the stored one", "Control+Command+D", "Alt+Space", "Shortcut unavailable"],
    ["the stored one is registered", "Control+Command+D", "Control+Command+D", "Ctrl+Super+D to stop"],
    ["the default is registered", null, "Alt+Space", "Alt+Space to stop"],
  ])("when %s the subtitle reads %j", async (_, stored, active, subtitle) => {
    hudBridge(() => "listening", () => withAccelerator(stored)).command("active_shortcut", () => active);
    render(<StatusHudPage />);
    await flush();
    expect(shown().text[1]).toBe(subtitle);
  });

  it("names the keys again once the new shortcut is registered", async () => {
    const bridge = hudBridge(() => "listening").command("active_shortcut", () => "Alt+Space");
    render(<StatusHudPage />);
    await flush();
    act(() => bridge.emit("settings-changed", { settings: withAccelerator("Control+Command+D"), origin: "main" }));
    expect(shown().text[1]).toBe("Shortcut unavailable");
    act(() => bridge.emit("shortcut://active", "Control+Command+D"));
    expect(shown().text[1]).toBe("Ctrl+Super+D to stop");
  });

  it("stays in English when the interface is Spanish", async () => {
    const settings = () => withAccelerator(null, { interfaceLanguage: "es" });
    hudBridge(() => "transcribing", settings);
    render(
      <I18nProvider>
        <StatusHudPage />
      </I18nProvider>,
    );
    await flush();
    expect(document.documentElement.lang).toBe("es");
    expect(shown()).toEqual(TRANSCRIBING);
  });

  it.each([
    ["a primary press drags the window", 0, ["startDragging"], true],
    ["a secondary press does nothing", 2, [], false],
    ["a middle press does nothing", 1, [], false],
  ])("%s", async (_, button, calls, prevented) => {
    const bridge = hudBridge(() => "listening");
    render(<StatusHudPage />);
    await flush();
    const before = bridge.calls.length;
    const event = new PointerEvent("pointerdown", { button, bubbles: true, cancelable: true });
    act(() => void screen.getByRole("status").dispatchEvent(event));
    await flush();
    expect(bridge.calls.slice(before).map((c) => c.cmd)).toEqual(calls);
    expect(event.defaultPrevented).toBe(prevented);
  });

  it("a failed drag is written to the console", async () => {
    const bridge = hudBridge(() => "listening");
    window.__VORMEL__!.window.startDragging = () => Promise.reject("window is hidden");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<StatusHudPage />);
    await flush();
    fireEvent.pointerDown(screen.getByRole("status"), { button: 0 });
    await flush();
    expect(errors).toHaveBeenCalledWith("Failed to drag status overlay:", "window is hidden");
    expect(bridge.calls.map((c) => c.cmd)).not.toContain("startDragging");
  });

  it("marks the page while shown and leaves nothing behind when it goes", async () => {
    let answer: (value: unknown) => void = () => {};
    const bridge = hudBridge(() => new Promise((resolve) => (answer = resolve)));
    bridge.holdSubscriptions = true;
    const { unmount } = render(<StatusHudPage />);
    await flush();
    expect(document.documentElement.getAttribute("data-window")).toBe("status-hud");
    expect(document.body.getAttribute("data-window")).toBe("status-hud");
    unmount();
    expect(document.documentElement.hasAttribute("data-window")).toBe(false);
    expect(document.body.hasAttribute("data-window")).toBe(false);
    // Subscriptions and the reply that complete afterwards are released and dropped.
    bridge.releaseSubscriptions();
    answer("transcribing");
    await flush();
    expect(bridge.subscribers("status-hud://state")).toBe(0);
    expect(bridge.subscribers("settings-changed")).toBe(0);
  });

  it("lets go of its subscriptions when it goes", async () => {
    const bridge = hudBridge(() => "listening");
    const { unmount } = render(<StatusHudPage />);
    await flush();
    expect(bridge.subscribers("status-hud://state")).toBe(1);
    expect(bridge.subscribers("settings-changed")).toBe(1);
    unmount();
    expect(bridge.subscribers("status-hud://state")).toBe(0);
    expect(bridge.subscribers("settings-changed")).toBe(0);
  });
});
