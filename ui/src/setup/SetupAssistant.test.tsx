import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandsCalled, installWorld, renderMainWindow, settle } from "../testing/setupWorld";

const stepShown = () => document.querySelector("[data-step]")?.getAttribute("data-step");
const sidebarMarks = () => [...document.querySelectorAll("nav li")].map((li) => li.getAttribute("data-status"));

describe("the main window", () => {
  it("draws nothing but the drag strip until the view is decided", async () => {
    const bridge = installWorld();
    bridge.command("engine_status", () => new Promise(() => {}));
    await renderMainWindow();
    expect(stepShown()).toBeUndefined();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("opens at the accessibility step when only that is missing", async () => {
    installWorld({ accessibility: "notDetermined" });
    await renderMainWindow();
    expect(screen.getByText("Step 4 of 8")).toBeTruthy();
    expect(sidebarMarks()).toEqual(["done", "done", "active", "upcoming", "upcoming", "upcoming", "upcoming"]);
    expect(document.querySelector("[aria-current=step]")?.textContent).toBe("Accessibility");
  });

  it("shows the home page when everything is in place and setup was done", async () => {
    installWorld({ completed: true });
    await renderMainWindow();
    expect(stepShown()).toBeUndefined();
    expect(screen.getByText("You're all set")).toBeTruthy();
  });

  it("walks from the welcome page to the microphone step and back", async () => {
    installWorld();
    await renderMainWindow();
    const start = screen.getByRole("button", { name: "Get Started" });
    expect(document.activeElement).toBe(start);
    fireEvent.click(start);
    await settle();
    expect(stepShown()).toBe("3");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await settle();
    expect(stepShown()).toBe("1");
  });

  it("built again in the same window, shows the step and completed steps it showed, without deciding", async () => {
    let bridge = installWorld();
    await renderMainWindow();
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    await settle();
    expect(stepShown()).toBe("3");
    const marks = sidebarMarks();
    cleanup();

    bridge = installWorld({ completed: true });
    await renderMainWindow();
    expect(stepShown()).toBe("3");
    expect(sidebarMarks()).toEqual(marks);
    expect(commandsCalled(bridge)).not.toContain("engine_status");
  });

  it("built again for a requested step, opens the assistant afresh there", async () => {
    installWorld({ completed: true });
    await renderMainWindow();
    expect(screen.getByText("You're all set")).toBeTruthy();
    cleanup();

    window.history.replaceState(null, "", "/?setupStep=7");
    installWorld({ completed: true });
    await renderMainWindow();
    expect(stepShown()).toBe("7");
    cleanup();

    // Shown again the plain way: the step it showed, not the home page.
    window.history.replaceState(null, "", "/");
    installWorld({ completed: true });
    await renderMainWindow();
    expect(stepShown()).toBe("7");
  });

  it.each([0, 9, "7", null, 2])("ignores setup://open-step with %j", async (payload) => {
    const bridge = installWorld({ completed: true });
    await renderMainWindow();
    act(() => bridge.emit("setup://open-step", payload));
    await settle();
    expect(screen.getByText("You're all set")).toBeTruthy();
    expect(stepShown()).toBeUndefined();
  });

  it("starts the assistant afresh on every accepted setup://open-step", async () => {
    const bridge = installWorld();
    await renderMainWindow();
    act(() => bridge.emit("setup://open-step", 7));
    await settle();
    expect(stepShown()).toBe("7");
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await settle();
    expect(stepShown()).toBe("8");
    act(() => bridge.emit("setup://open-step", 7));
    await settle();
    expect(stepShown()).toBe("7");
    expect(sidebarMarks().filter((mark) => mark === "done")).toHaveLength(5);
    expect(sidebarMarks()[6]).toBe("upcoming");
  });

  it("keeps a step the native side asked for over a decision that came later", async () => {
    const bridge = installWorld({ completed: true });
    let answer: (value: unknown) => void = () => {};
    bridge.command("engine_status", () => new Promise((resolve) => (answer = resolve)));
    await renderMainWindow();
    act(() => bridge.emit("setup://open-step", 7));
    await settle();
    answer({ modelReady: true });
    await settle();
    expect(stepShown()).toBe("7");
  });

  it("marks setup done and hides the window on Skip Setup, also when the write fails", async () => {
    for (const fails of [false, true]) {
      const bridge = installWorld();
      if (fails)
        bridge.command("update_settings", () => {
          throw "read-only";
        });
      const view = await renderMainWindow();
      fireEvent.click(screen.getByRole("button", { name: "Skip Setup" }));
      await settle();
      expect(bridge.calls.filter((c) => c.cmd === "update_settings" || c.cmd === "close")).toEqual([
        { cmd: "update_settings", args: { patch: { general: { onboardingCompleted: true } } } },
        { cmd: "close" },
      ]);
      // The hidden window keeps its page.
      expect(stepShown()).toBe("1");
      view.unmount();
    }
  });
});

describe("the permission steps", () => {
  it.each([
    ["notDetermined", "Not yet enabled", "Enable"],
    ["restricted", "Access denied", null],
    ["denied", "Access denied", null],
    ["unsupported", "No microphone found: start the sound server and connect an input device, then return here.", null],
  ])("a microphone reading %s shows %j", async (reading, line, action) => {
    installWorld({ microphone: reading });
    await renderMainWindow();
    expect(screen.getByText(line)).toBeTruthy();
    const enable = screen.queryByRole("button", { name: "Enable" });
    expect(enable?.textContent ?? null).toBe(action);
    // There is no settings pane to open on this desktop.
    expect(screen.queryByRole("button", { name: "Open System Settings" })).toBeNull();
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("requests the microphone and enables Continue once granted", async () => {
    const bridge = installWorld({ microphone: "notDetermined" });
    bridge.command("request_microphone", () => "granted");
    await renderMainWindow();
    fireEvent.click(screen.getByRole("button", { name: "Enable" }));
    await settle();
    expect(screen.getByText("Enabled")).toBeTruthy();
    const continueButton = screen.getByRole("button", { name: "Continue" });
    expect(document.activeElement).toBe(continueButton);
    fireEvent.click(continueButton);
    await settle();
    // Coming back to a completed step starts granted.
    bridge.command("microphone_status", () => new Promise(() => {}));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await settle();
    expect(screen.getByText("Enabled")).toBeTruthy();
  });

  it("counts a rejected microphone request as unsupported and leaves requesting", async () => {
    const bridge = installWorld({ microphone: "notDetermined" });
    bridge.command("request_microphone", () => {
      throw "no audio server";
    });
    await renderMainWindow();
    fireEvent.click(screen.getByRole("button", { name: "Enable" }));
    await settle();
    expect(screen.getByRole("status").textContent).toMatch(/^No microphone found/);
  });

  describe("accessibility", () => {
    beforeEach(() => vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] }));
    afterEach(() => vi.useRealTimers());

    it("explains the X11 session after a refused request and notices the grant within a second", async () => {
      let trusted = "notDetermined";
      const bridge = installWorld({ accessibility: "notDetermined" });
      bridge.command("accessibility_status", () => trusted).command("request_accessibility", () => "notDetermined");
      await renderMainWindow();
      expect(screen.getByText("Not yet enabled")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "Enable" }));
      await settle();
      expect(screen.getByText("Vormel types through X11: log in to an X11 session, then return here.")).toBeTruthy();
      expect(screen.queryByRole("button", { name: "Enable" })).toBeNull();

      trusted = "granted";
      await act(async () => void vi.advanceTimersByTime(1000));
      await settle();
      expect(screen.getByText("Enabled")).toBeTruthy();
      expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(false);
      const reads = commandsCalled(bridge).filter((c) => c === "accessibility_status").length;
      await act(async () => void vi.advanceTimersByTime(5000));
      expect(commandsCalled(bridge).filter((c) => c === "accessibility_status").length).toBeLessThanOrEqual(reads + 1);
    });
  });
});

describe("the language step", () => {
  async function openLanguageStep(language: string) {
    const bridge = installWorld();
    bridge.command("get_settings", () => ({ general: {}, dictation: { language } }));
    await renderMainWindow();
    act(() => bridge.emit("setup://open-step", 6));
    await settle();
    return bridge;
  }

  it.each([
    ["xx", true, ""],
    ["auto", true, ""],
    ["de", false, "de"],
  ])("shows a stored %j as automatic %s", async (stored, auto, selected) => {
    await openLanguageStep(stored);
    expect(screen.getByRole("button", { name: /Detect automatically/ }).getAttribute("aria-pressed")).toBe(String(auto));
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe(selected);
  });

  it("writes a chosen language and then automatic detection", async () => {
    const bridge = await openLanguageStep("auto");
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect([...select.options].slice(1).map((o) => o.value)).toHaveLength(25);
    fireEvent.change(select, { target: { value: "uk" } });
    fireEvent.click(screen.getByRole("button", { name: /Detect automatically/ }));
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "update_settings").map((c) => c.args)).toEqual([
      { patch: { dictation: { language: "uk" } } },
      { patch: { dictation: { language: "auto" } } },
    ]);
  });
});

describe("the All-set page", () => {
  it("marks setup done, shows the stored shortcut and the engine's errors by kind", async () => {
    const bridge = installWorld({ completed: true });
    bridge.command("update_settings", () => ({ general: {}, dictation: { shortcut: { accelerator: "Control+Command+D" } } }));
    await renderMainWindow();
    expect(bridge.calls.find((c) => c.cmd === "update_settings")?.args).toEqual({ patch: { general: { onboardingCompleted: true } } });
    expect(screen.getByText("Ctrl+Super+D")).toBeTruthy();
    expect(screen.getByText(/this computer/)).toBeTruthy();

    for (const [payload, text] of [
      [{ phase: "error", kind: "mic", message: "microphone" }, "Vormel could not record: check the sound server and the input device."],
      [{ phase: "error", kind: "other", message: "the device vanished" }, "the device vanished"],
      [
        { phase: "error", kind: "helper", message: "cannot start the model load check /b/vormel-asr-probe: No such file or directory" },
        "Part of Vormel is missing: build or install it again.",
      ],
      [{ phase: "error" }, "Dictation failed."],
    ] as const) {
      act(() => bridge.emit("engine://state", payload));
      expect(screen.getByRole("alert").textContent).toBe(text);
    }
    act(() => bridge.emit("engine://state", { phase: "recording" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows that a dictation runs from its start until it ends", async () => {
    const bridge = installWorld({ completed: true });
    await renderMainWindow();
    const running = "Dictation is on: speak, and the words go to the window you were in.";
    for (const [phase, shown, button] of [
      ["recording", true, "Stop Dictating"],
      ["processing", true, "Stop Dictating"],
      ["transcribing", true, "Stop Dictating"],
      ["done", false, "Start Dictating"],
      ["recording", true, "Stop Dictating"],
      ["error", false, "Start Dictating"],
    ] as const) {
      act(() => bridge.emit("engine://state", { phase }));
      expect(screen.queryByRole("status")?.textContent === running).toBe(shown);
      expect(screen.getByRole("button", { name: button })).toBeTruthy();
    }
  });

  it("shows a refused start under the buttons", async () => {
    const bridge = installWorld({ completed: true });
    let refuse: (reason: unknown) => void = () => {};
    bridge.command("toggle_dictation", () => new Promise((_, reject) => (refuse = reject)));
    await renderMainWindow();
    fireEvent.click(screen.getByRole("button", { name: "Start Dictating" }));
    await settle();
    expect((screen.getByRole("button", { name: "Starting..." }) as HTMLButtonElement).disabled).toBe(true);
    refuse("Microphone access is not granted");
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Microphone access is not granted");
    expect((screen.getByRole("button", { name: "Start Dictating" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["en-US", "Vormel could not record: check the sound server and the input device."],
    ["es", "Vormel no pudo grabar: comprueba el servidor de sonido y el dispositivo de entrada."],
  ] as const)("keeps the %s text of a start the engine refused, not the rejection's own words", async (language, text) => {
    const bridge = installWorld({ completed: true });
    bridge.command("toggle_dictation", () => {
      // As the engine does: the error report first, then the command's rejection.
      bridge.emit("engine://state", { phase: "error", kind: "mic", message: "no default input device" });
      throw "no default input device";
    });
    await renderMainWindow(language);
    fireEvent.click(screen.getByRole("button", { name: language === "es" ? "Iniciar dictado" : "Start Dictating" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(text);
    // A later refusal that the engine did not report shows its own text.
    bridge.command("toggle_dictation", () => {
      throw "busy";
    });
    fireEvent.click(screen.getByRole("button", { name: language === "es" ? "Iniciar dictado" : "Start Dictating" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("busy");
  });

  it("speaks Spanish when the interface language is Spanish", async () => {
    installWorld({ completed: true });
    await renderMainWindow("es");
    expect(screen.getByText("Ya está todo listo")).toBeTruthy();
    expect(screen.getByText(/este ordenador/)).toBeTruthy();
  });
});
