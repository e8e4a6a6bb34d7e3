import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installWorld, renderMainWindow, settle } from "../testing/setupWorld";

const keycap = () => screen.getByTestId("shortcut-keycap").textContent;

async function openShortcutStep(configure?: (bridge: ReturnType<typeof installWorld>) => void) {
  const bridge = installWorld();
  configure?.(bridge);
  await renderMainWindow();
  act(() => bridge.emit("setup://open-step", 5));
  await settle();
  bridge.calls.length = 0;
  return bridge;
}

const writes = (bridge: ReturnType<typeof installWorld>) =>
  bridge.calls.filter((c) => c.cmd === "update_settings" || c.cmd === "set_shortcut").map((c) => [c.cmd, JSON.stringify(c.args)]);

describe("the shortcut step", () => {
  it("stores a preset, then registers it", async () => {
    const bridge = await openShortcutStep();
    expect(keycap()).toBe("Alt+Space");
    fireEvent.click(screen.getByRole("button", { name: "Ctrl+Super+D" }));
    await settle();
    expect(writes(bridge)).toEqual([
      ["update_settings", '{"patch":{"dictation":{"shortcut":{"accelerator":"Control+Command+D"}}}}'],
      ["set_shortcut", '{"accelerator":"Control+Command+D"}'],
    ]);
    expect(keycap()).toBe("Ctrl+Super+D");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("writes the previous shortcut back when the new one cannot be registered", async () => {
    const bridge = await openShortcutStep((b) =>
      b.command("set_shortcut", (args) => {
        if ((args as { accelerator: string }).accelerator === "Control+Command+D") throw "already grabbed";
        return null;
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Ctrl+Super+D" }));
    await settle();
    expect(writes(bridge)).toEqual([
      ["update_settings", '{"patch":{"dictation":{"shortcut":{"accelerator":"Control+Command+D"}}}}'],
      ["set_shortcut", '{"accelerator":"Control+Command+D"}'],
      ["update_settings", '{"patch":{"dictation":{"shortcut":{"accelerator":"Alt+Space"}}}}'],
    ]);
    expect(keycap()).toBe("Alt+Space");
    expect(screen.getByRole("alert").textContent).toBe(
      "Ctrl+Super+D is unavailable — it may already be in use. Try another.",
    );
    // The committed one is still the old one: choosing it again needs no call.
    bridge.calls.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Alt+Space" }));
    await settle();
    expect(writes(bridge)).toEqual([]);
  });

  it("writes back and does not register when storing fails", async () => {
    let first = true;
    const bridge = await openShortcutStep((b) =>
      b.command("update_settings", () => {
        if (first) {
          first = false;
          throw "disk full";
        }
        return null;
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Ctrl+Super+D" }));
    await settle();
    expect(writes(bridge).map(([cmd]) => cmd)).toEqual(["update_settings", "update_settings"]);
    expect(keycap()).toBe("Alt+Space");
  });

  it("shows the stored shortcut and makes no call for the preset already committed", async () => {
    const bridge = installWorld();
    bridge.command("get_settings", () => ({ dictation: { shortcut: { accelerator: "Control+Command+D" } } }));
    await renderMainWindow();
    act(() => bridge.emit("setup://open-step", 5));
    await settle();
    expect(keycap()).toBe("Ctrl+Super+D");
    expect(screen.getByRole("button", { name: "Ctrl+Super+D" }).getAttribute("aria-pressed")).toBe("true");
    bridge.calls.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Ctrl+Super+D" }));
    await settle();
    expect(writes(bridge)).toEqual([]);
  });

  it("records a combination with a modifier and ignores keys that make none", async () => {
    const bridge = await openShortcutStep();
    const recorder = screen.getByRole("button", { name: "Record a custom shortcut" });
    fireEvent.click(recorder);
    expect(recorder.textContent).toBe("Press a key combo… (Esc to cancel)");
    for (const press of [{ code: "ShiftLeft", shiftKey: true }, { code: "F5" }, { code: "KeyK" }]) fireEvent.keyDown(recorder, press);
    expect(recorder.getAttribute("aria-pressed")).toBe("true");
    fireEvent.keyDown(recorder, { code: "Space", ctrlKey: true, altKey: true });
    await settle();
    expect(recorder.getAttribute("aria-pressed")).toBe("false");
    expect(writes(bridge)[1]).toEqual(["set_shortcut", '{"accelerator":"Control+Alt+Space"}']);
    expect(keycap()).toBe("Ctrl+Alt+Space");

    fireEvent.click(recorder);
    fireEvent.keyDown(recorder, { code: "Escape" });
    expect(recorder.getAttribute("aria-pressed")).toBe("false");
    expect(keycap()).toBe("Ctrl+Alt+Space");
  });

  it("keeps the fn fn chip disabled", async () => {
    await openShortcutStep();
    expect((screen.getByTitle("Coming soon") as HTMLButtonElement).disabled).toBe(true);
  });

  it.each<[string, string | null, unknown, string | null]>([
    ["nothing is registered", null, null, "Alt+Space is unavailable — it may already be in use. Try another."],
    ["the default stands in for the stored one", "Control+Command+D", "Alt+Space", "Ctrl+Super+D is unavailable — it may already be in use. Try another."],
    ["the stored one is registered", "Control+Command+D", "Control+Command+D", null],
    ["the default is registered", null, "Alt+Space", null],
  ])("on opening, when %s, the alert says whether the shown shortcut works", async (_, stored, active, alert) => {
    await openShortcutStep((b) =>
      b
        .command("get_settings", () => ({ dictation: { shortcut: { accelerator: stored } } }))
        .command("active_shortcut", () => active),
    );
    expect(keycap()).toBe(stored === null ? "Alt+Space" : "Ctrl+Super+D");
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
  });

  it("clears the alert once a shortcut that works is chosen", async () => {
    const bridge = await openShortcutStep((b) => b.command("active_shortcut", () => null));
    expect(screen.getByRole("alert")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Ctrl+Super+D" }));
    await settle();
    expect(writes(bridge).map(([cmd]) => cmd)).toEqual(["update_settings", "set_shortcut"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  // A Wayland compositor lets no program grab a key: the step names the command to bind instead.
  it.each<[string, unknown, string | null]>([
    ["en-US", "gapplication action com.quenstrallow.vormel toggle-dictation",
      "In a Wayland session, bind a key to this command in your desktop's keyboard settings (or your compositor's configuration) to start and stop dictation from any window: gapplication action com.quenstrallow.vormel toggle-dictation"],
    ["es", "gapplication action com.quenstrallow.vormel toggle-dictation",
      "En una sesión Wayland, asigna una tecla a este comando en los ajustes de teclado de tu escritorio (o en la configuración de tu compositor) para empezar y detener el dictado desde cualquier ventana: gapplication action com.quenstrallow.vormel toggle-dictation"],
    ["en-US", null, null],
  ])("in %s, with the session's toggle command %s, says how to bind it", async (locale, command, hint) => {
    const bridge = installWorld();
    bridge.command("session_toggle_command", () => command);
    await renderMainWindow(locale);
    act(() => bridge.emit("setup://open-step", 5));
    await settle();
    expect(bridge.calls.some((c) => c.cmd === "session_toggle_command")).toBe(true);
    expect(screen.queryByTestId("session-toggle")?.textContent ?? null).toBe(hint);
  });
});
