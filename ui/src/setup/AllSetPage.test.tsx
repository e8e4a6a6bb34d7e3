import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installWorld, renderMainWindow, settle } from "../testing/setupWorld";

const stepShown = () => document.querySelector("[data-step]")?.getAttribute("data-step");

const hint = () => screen.getByTestId("shortcut-hint").textContent;

type Where = "assistant" | "home";

/** Opens the last page with `stored` in the settings; `active` answers active_shortcut when given. */
async function openAllSet(where: Where, stored: string | null, active?: () => unknown, locale = "en-US") {
  const bridge = installWorld({ completed: where === "home" });
  bridge.command("update_settings", () => ({ dictation: { shortcut: { accelerator: stored } } }));
  if (active) bridge.command("active_shortcut", active);
  await renderMainWindow(locale);
  if (where === "assistant") {
    act(() => bridge.emit("setup://open-step", 8));
    await settle();
  }
  return bridge;
}

const PRESS_DEFAULT = "Press Alt+Space anywhere to toggle dictation on and off.";
const PRESS_OTHER = "Press Ctrl+Super+D anywhere to toggle dictation on and off.";
const DEFAULT_TAKEN = "Alt+Space is unavailable — it may already be in use. Try another.";
const OTHER_TAKEN = "Ctrl+Super+D is unavailable — it may already be in use. Try another.";

describe("the all-set page", () => {
  it.each<[string, string | null, (() => unknown) | undefined, string]>([
    ["the default is registered", null, () => "Alt+Space", PRESS_DEFAULT],
    ["the stored one is registered", "Control+Command+D", () => "Control+Command+D", PRESS_OTHER],
    ["another one is registered", "Control+Command+D", () => "Alt+Space", OTHER_TAKEN],
    ["the default stands in for the stored one and another is registered", null, () => "Control+Command+D", DEFAULT_TAKEN],
    ["nothing is registered", null, () => null, DEFAULT_TAKEN],
    ["nothing is registered and the stored one is not the default", "Control+Command+D", () => null, OTHER_TAKEN],
    ["the native side cannot say", "Control+Command+D", undefined, PRESS_OTHER],
    ["the native side has not said yet", null, () => new Promise(() => {}), PRESS_DEFAULT],
  ])("the hint when %s", async (_, stored, active, text) => {
    await openAllSet("assistant", stored, active);
    expect(stepShown()).toBe("8");
    expect(hint()).toBe(text);
  });

  it.each<[string, string]>([
    ["en-US", "Alt+Space is unavailable — it may already be in use. Try another."],
    ["es", "Alt+Space no está disponible; puede que ya esté en uso. Prueba otro."],
  ])("in %s, an unregistered shortcut is not offered as the key to press", async (locale, text) => {
    await openAllSet("home", null, () => null, locale);
    expect(hint()).toBe(text);
  });

  it("in Spanish, a registered shortcut is the key to press", async () => {
    await openAllSet("home", null, () => "Alt+Space", "es");
    expect(hint()).toBe("Pulsa Alt+Space en cualquier sitio para activar y desactivar el dictado.");
  });

  it("inside the assistant, leads to the shortcut step when the shortcut is unavailable", async () => {
    await openAllSet("assistant", null, () => null);
    fireEvent.click(screen.getByRole("button", { name: "Choose your shortcut" }));
    await settle();
    expect(stepShown()).toBe("5");
  });

  it.each<[string, Where, () => unknown]>([
    ["inside the assistant when the shortcut works", "assistant", () => "Alt+Space"],
    ["on the home page, which has no steps", "home", () => null],
  ])("offers no way to the shortcut step %s", async (_, where, active) => {
    await openAllSet(where, null, active);
    expect(screen.queryByRole("button", { name: "Choose your shortcut" })).toBeNull();
    expect(screen.getByRole("button", { name: "Open Settings" })).toBeTruthy();
  });

  it("follows a shortcut changed and registered in the settings window", async () => {
    const bridge = await openAllSet("home", null, () => "Alt+Space");
    expect(hint()).toBe(PRESS_DEFAULT);
    const changed = { dictation: { shortcut: { accelerator: "Control+Command+D" } } };
    act(() => bridge.emit("settings-changed", { settings: changed, origin: "settings" }));
    expect(hint()).toBe(OTHER_TAKEN);
    act(() => bridge.emit("shortcut://active", "Control+Command+D"));
    expect(hint()).toBe(PRESS_OTHER);
    // The window manager took it back: nothing is registered any more.
    act(() => bridge.emit("shortcut://active", null));
    expect(hint()).toBe(OTHER_TAKEN);
  });

  it("an answer that arrives after a reported change does not undo it", async () => {
    let answer: (value: unknown) => void = () => {};
    const bridge = await openAllSet("home", null, () => new Promise((resolve) => (answer = resolve)));
    act(() => bridge.emit("shortcut://active", null));
    answer("Alt+Space");
    await settle();
    expect(hint()).toBe(DEFAULT_TAKEN);
  });

  it("lets go of its subscriptions when it goes", async () => {
    const bridge = await openAllSet("assistant", null, () => "Alt+Space");
    expect(bridge.subscribers("shortcut://active")).toBe(1);
    expect(bridge.subscribers("settings-changed")).toBe(1);
    act(() => bridge.emit("setup://open-step", 5));
    await settle();
    expect(stepShown()).toBe("5");
    expect(bridge.subscribers("shortcut://active")).toBe(0);
    expect(bridge.subscribers("settings-changed")).toBe(0);
  });
});
