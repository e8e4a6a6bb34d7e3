import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { openSettings } from "../testing/openSettings";
import { settingsWith } from "../testing/fakeBridge";
import { deferred } from "../testing/settingsStore";

const row = (label: string) => screen.getByText(label).closest("div.flex") as HTMLElement;
const badgeOf = (label: string) => row(label).querySelector("[data-tone]") as HTMLElement;

describe("permissions tab", { timeout: 30_000 }, () => {
  it("shows Checking, then each kind's status with its tone", async () => {
    const microphone = deferred<string>();
    await openSettings({
      query: "?settingsTab=permissions",
      prepare: (bridge) =>
        bridge.command("microphone_status", () => microphone.promise).command("accessibility_status", () => "granted"),
    });
    await waitFor(() => expect(badgeOf("Accessibility").textContent).toBe("Allowed"));
    expect(badgeOf("Microphone").textContent).toBe("Checking");
    expect(badgeOf("Microphone").dataset.tone).toBe("muted");
    await act(async () => microphone.resolve("restricted"));
    expect(badgeOf("Microphone").textContent).toBe("Restricted");
    expect(badgeOf("Microphone").dataset.tone).toBe("danger");
    // There is no settings pane on this desktop to send the user to.
    expect(within(row("Microphone")).queryByRole("button")).toBeNull();
  });

  it.each([
    ["en-US", "Microphone", "Unavailable", /start the sound server/],
    ["es", "Micrófono", "No disponible", /inicia el servidor de sonido/],
  ])("says in %s what a missing sound server or input device needs", async (language, label, badge, detail) => {
    await openSettings({
      query: "?settingsTab=permissions",
      settings: settingsWith({ interfaceLanguage: language }),
      prepare: (b) => b.command("microphone_status", () => "unsupported").command("accessibility_status", () => "granted"),
    });
    await waitFor(() => expect(badgeOf(label).textContent).toBe(badge));
    expect(row(label).textContent).toMatch(detail);
    expect(within(row(label)).queryByRole("button")).toBeNull();
  });

  it("counts a failed reading as unavailable and says so on the console", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await openSettings({
      query: "?settingsTab=permissions",
      prepare: (bridge) => bridge.command("accessibility_status", () => Promise.reject("no display")),
    });
    await waitFor(() => expect(badgeOf("Accessibility").textContent).toBe("Unavailable"));
    expect(error).toHaveBeenCalledWith("Failed to read", "accessibility", "permission status:", "no display");
  });

  it("explains the X11 session accessibility needs, offers no dead button and notices the change", async () => {
    let trusted = false;
    const { bridge } = await openSettings({
      query: "?settingsTab=permissions",
      prepare: (b) => b.command("accessibility_status", () => (trusted ? "granted" : "notDetermined")),
    });
    await waitFor(() => expect(badgeOf("Accessibility").textContent).toBe("Needs access"));
    expect(row("Accessibility").textContent).toContain("log in to an X11 session");
    expect(within(row("Accessibility")).queryByRole("button")).toBeNull();
    trusted = true;
    await waitFor(() => expect(badgeOf("Accessibility").textContent).toBe("Allowed"));
    expect(bridge.calls.some((c) => c.cmd === "openUrl" || c.cmd === "request_accessibility")).toBe(false);
  });

  it("a microphone that was never asked for offers Enable, which requests it and reads again", async () => {
    let asked = false;
    const { bridge } = await openSettings({
      query: "?settingsTab=permissions",
      prepare: (b) =>
        b
          .command("microphone_status", () => (asked ? "granted" : "notDetermined"))
          .command("request_microphone", () => ((asked = true), "granted")),
    });
    fireEvent.click(await within(row("Microphone")).findByRole("button", { name: "Enable" }));
    await waitFor(() => expect(badgeOf("Microphone").textContent).toBe("Allowed"));
    expect(bridge.calls.map((c) => c.cmd)).toContain("request_microphone");
    expect(bridge.calls.some((c) => c.cmd === "openUrl")).toBe(false);
  });

  it("writes a failed request to the console and reads the statuses again", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge } = await openSettings({
      query: "?settingsTab=permissions",
      prepare: (b) =>
        b.command("microphone_status", () => "notDetermined").command("request_microphone", () => Promise.reject("busy")),
    });
    fireEvent.click(await within(row("Microphone")).findByRole("button", { name: "Enable" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to update", "microphone", "permission:", "busy"));
    await waitFor(() => expect(within(row("Microphone")).getByRole("button").textContent).toBe("Enable"));
    expect(bridge.calls.filter((c) => c.cmd === "microphone_status").length).toBeGreaterThanOrEqual(2);
  });
});
