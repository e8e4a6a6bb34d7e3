import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { openSettings } from "../testing/openSettings";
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
    expect(within(row("Microphone")).getByRole("button").textContent).toBe("Open Settings");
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

  it("prompts for accessibility, then opens its pane, shows Working... until both are done and reads again", async () => {
    const prompt = deferred<null>();
    const { bridge } = await openSettings({
      query: "?settingsTab=permissions",
      prepare: (b) =>
        b.command("accessibility_status", () => "notDetermined").command("request_accessibility", () => prompt.promise),
    });
    const button = await within(row("Accessibility")).findByRole("button", { name: "Open Settings" });
    expect(badgeOf("Accessibility").textContent).toBe("Needs access");
    const readsBefore = bridge.calls.filter((c) => c.cmd === "accessibility_status").length;
    fireEvent.click(button);
    expect(button.textContent).toBe("Working...");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(bridge.calls.some((c) => c.cmd === "openUrl")).toBe(false);
    await act(async () => prompt.resolve(null));
    await waitFor(() => expect(button.textContent).toBe("Open Settings"));
    const order = bridge.calls.map((c) => c.cmd).filter((c) => c === "request_accessibility" || c === "openUrl");
    expect(order).toEqual(["request_accessibility", "openUrl"]);
    const pane = bridge.calls.find((c) => c.cmd === "openUrl")!.args as { url: string };
    expect(pane.url).toMatch(/Privacy_Accessibility$/);
    expect(bridge.calls.filter((c) => c.cmd === "accessibility_status").length).toBeGreaterThan(readsBefore);
  });

  it.each([
    ["notDetermined", "Enable", "request_microphone"],
    ["denied", "Open Settings", "openUrl"],
  ])("a microphone %s row's %s runs %s", async (status, label, command) => {
    const { bridge } = await openSettings({
      query: "?settingsTab=permissions",
      prepare: (b) => b.command("microphone_status", () => status).command("request_microphone", () => "granted"),
    });
    fireEvent.click(await within(row("Microphone")).findByRole("button", { name: label }));
    await waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toContain(command));
    if (command === "openUrl") {
      expect((bridge.calls.find((c) => c.cmd === "openUrl")!.args as { url: string }).url).toMatch(/Privacy_Microphone$/);
    } else {
      expect(bridge.calls.some((c) => c.cmd === "openUrl")).toBe(false);
    }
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
