import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../testing/fakeBridge";
import { openSystemSettingsPane } from "./systemSettings";

describe("openSystemSettingsPane", () => {
  it.each(["Privacy_Microphone", "Privacy_Accessibility"] as const)("opens the %s pane", async (anchor) => {
    const bridge = installFakeBridge();
    await openSystemSettingsPane(anchor);
    expect(bridge.calls).toEqual([
      { cmd: "openUrl", args: { url: `x-apple.systempreferences:com.apple.preference.security?${anchor}` } },
    ]);
  });

  it("writes a refusal to the console and does not pass it on", async () => {
    const bridge = installFakeBridge();
    bridge.command("openUrl", () => {
      throw "forbidden url";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(openSystemSettingsPane("Privacy_Microphone")).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('Failed to open System Settings pane "Privacy_Microphone":', "forbidden url");
  });
});
