import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { settingsWith } from "../testing/fakeBridge";
import { openSettings } from "../testing/openSettings";
import { deferred } from "../testing/settingsStore";

function dictationWith(dictation: Record<string, unknown>): object {
  const settings = settingsWith() as { dictation: Record<string, unknown> };
  Object.assign(settings.dictation, dictation);
  return settings;
}

const badge = () => screen.getByText("Speech model").closest("div.flex")!.querySelector("[data-tone]")!;

describe("dictation tab", { timeout: 30_000 }, () => {
  it.each<[string, unknown, string | null]>([
    ["a Wayland session", "gapplication action com.quenstrallow.vormel toggle-dictation",
      "In a Wayland session, bind a key to this command in your desktop's keyboard settings (or your compositor's configuration) to start and stop dictation from any window: gapplication action com.quenstrallow.vormel toggle-dictation"],
    ["an X11 session", null, null],
  ])("in %s, says how to bind the toggle command", async (_, command, hint) => {
    const { bridge } = await openSettings({
      query: "?settingsTab=dictation",
      prepare: (b) => b.command("session_toggle_command", () => command),
    });
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === "session_toggle_command")).toBe(true));
    await act(async () => {});
    expect(screen.queryByTestId("session-toggle")?.textContent ?? null).toBe(hint);
  });

  it("shows the shortcut as key caps and the spoken language, neither changeable", async () => {
    await openSettings({
      query: "?settingsTab=dictation",
      settings: dictationWith({ shortcut: { accelerator: "Alt+Space" }, language: "de" }),
    });
    expect(screen.getByText("de")).toBeTruthy();
    expect(screen.getAllByText("Setup-managed")).toHaveLength(2);
    expect(document.querySelector("kbd")!.textContent).not.toBe("");
    expect(screen.queryAllByRole("switch")).toHaveLength(0);
    expect(screen.queryAllByRole("textbox")).toHaveLength(0);
  });

  // The same truth the tray, the status window and the setup assistant tell, with the way out.
  it.each<[string, string | null, string | null, string, string | null]>([
    ["the keys registered", "Alt+Space", "Alt+Space", "Alt+Space", null],
    ["another spelling of the keys registered", " alt + space ", "Alt+Space", "Alt+Space", null],
    ["none stored while the default is registered", null, "Alt+Space", "Alt+Space", null],
    ["nothing registered", "Alt+Space", null, "Alt+Space", "Alt+Space is unavailable — it may already be in use. Choose another in the setup assistant."],
    ["the default standing in for the stored keys", "Control+Command+D", "Alt+Space", "Ctrl+Super+D",
      "Ctrl+Super+D is unavailable — it may already be in use. Choose another in the setup assistant."],
    ["a stored text that names no keys", "Ctrl+Ctrl+E", "Alt+Space", "Ctrl+Ctrl+E",
      "Ctrl+Ctrl+E is unavailable — it may already be in use. Choose another in the setup assistant."],
  ])("the shortcut row with %s", async (_, stored, active, keyCap, unavailableLine) => {
    const { bridge } = await openSettings({
      query: "?settingsTab=dictation",
      settings: dictationWith({ shortcut: { accelerator: stored } }),
      prepare: (b) => b.command("active_shortcut", () => active).command("open_shortcut_setup", () => null),
    });
    const row = () => screen.getByText("Activation shortcut").closest("div.flex")!;
    expect(row().querySelector("kbd")!.textContent).toBe(keyCap);
    if (unavailableLine === null) {
      await waitFor(() => expect(bridge.calls.some((c) => c.cmd === "active_shortcut")).toBe(true));
      await act(async () => {});
      expect(row().textContent).toContain("Setup-managed");
      expect(row().textContent).toContain("Press it anywhere to start and stop dictation.");
      expect(screen.queryByRole("button", { name: "Choose Shortcut" })).toBeNull();
      return;
    }
    await waitFor(() => expect(row().textContent).toContain(unavailableLine));
    expect(row().querySelector("[data-tone]")!.textContent).toBe("Unavailable");
    expect(row().querySelector("[data-tone]")!.getAttribute("data-tone")).toBe("danger");
    expect(row().textContent).not.toContain("Setup-managed");
    fireEvent.click(screen.getByRole("button", { name: "Choose Shortcut" }));
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "open_shortcut_setup")).toHaveLength(1));
  });

  it("follows the registered shortcut as the native side reports it", async () => {
    const { bridge } = await openSettings({
      query: "?settingsTab=dictation",
      settings: dictationWith({ shortcut: { accelerator: "Control+Command+D" } }),
      prepare: (b) => b.command("active_shortcut", () => "Alt+Space"),
    });
    await waitFor(() => expect(screen.getByRole("button", { name: "Choose Shortcut" })).toBeTruthy());
    await waitFor(() => expect(bridge.subscribers("shortcut://active")).toBe(1));
    act(() => bridge.emit("shortcut://active", "Control+Command+D"));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Choose Shortcut" })).toBeNull());
    expect(screen.getAllByText("Setup-managed")).toHaveLength(2);
  });

  it("shows Auto-detect for the language auto", async () => {
    await openSettings({ query: "?settingsTab=dictation" });
    expect(screen.getByText("Auto-detect")).toBeTruthy();
  });

  it.each<[string, () => unknown, Record<string, unknown>, string, string, string]>([
    ["ready with an active model", () => ({ modelReady: true }), { activeModelId: "parakeet-tdt-0.6b-v3-int8" },
      "Ready", "parakeet-tdt-0.6b-v3-int8", "Review Model Setup"],
    ["ready without one", () => ({ modelReady: true }), {}, "Ready", "Local speech model is ready.", "Review Model Setup"],
    ["not ready", () => ({ modelReady: false }), { activeModelId: "parakeet-tdt-0.6b-v3-int8" },
      "Setup needed", "Open model setup to download the local speech model.", "Open Model Setup"],
    ["a rejected status", () => Promise.reject("engine gone"), {},
      "Setup needed", "Open model setup to download the local speech model.", "Open Model Setup"],
  ])("the model row when the engine reports %s", async (_, reply, dictation, badgeText, detail, action) => {
    const answer = deferred<unknown>();
    const { bridge } = await openSettings({
      query: "?settingsTab=dictation",
      settings: dictationWith(dictation),
      prepare: (b) => b.command("engine_status", () => answer.promise).command("open_model_setup", () => null),
    });
    expect(badge().textContent).toBe("Checking");
    expect(screen.getByText("Checking local model readiness.")).toBeTruthy();
    // The page asks from an effect that may still be pending: a rejection given before it asks
    // would be one nobody handles.
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === "engine_status")).toBe(true));
    await act(async () => {
      try {
        answer.resolve(await reply());
      } catch (error) {
        answer.reject(error);
      }
    });
    expect(badge().textContent).toBe(badgeText);
    expect(badge().getAttribute("data-tone")).toBe(badgeText === "Ready" ? "success" : "attention");
    expect(screen.getByText(detail)).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: action })[0]);
    fireEvent.click(screen.getAllByRole("button", { name: "Open Model Setup" }).at(-1)!);
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "open_model_setup")).toHaveLength(2));
  });

  it("asks the engine again when the window gains focus", async () => {
    let ready = false;
    const { bridge } = await openSettings({
      query: "?settingsTab=dictation",
      prepare: (b) => b.command("engine_status", () => ({ modelReady: ready })),
    });
    await waitFor(() => expect(badge().textContent).toBe("Setup needed"));
    ready = true;
    await waitFor(() => expect(bridge.subscribers("focus-changed")).toBe(1));
    act(() => bridge.emit("focus-changed", true));
    await waitFor(() => expect(badge().textContent).toBe("Ready"));
  });
});
