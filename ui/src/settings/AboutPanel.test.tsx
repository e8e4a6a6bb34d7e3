import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { settingsWith, type FakeBridge } from "../testing/fakeBridge";
import { openSettings } from "../testing/openSettings";
import { deferred } from "../testing/settingsStore";

const statusLine = () => screen.getByRole("status").textContent;
const primary = () => screen.getByRole("button", { name: /^(Check for Updates|Download & Install)$/ }) as HTMLButtonElement;

async function openAbout(prepare?: (bridge: FakeBridge) => void, productHost = "") {
  const opened = await openSettings({ query: "?settingsTab=about", prepare, productHost });
  await screen.findByText("Version 0.1.6");
  return opened;
}

describe("about tab", { timeout: 30_000 }, () => {
  it("shows the version and the active model, or the fallbacks", async () => {
    const settings = settingsWith() as { dictation: Record<string, unknown> };
    settings.dictation.activeModelId = "parakeet-tdt-0.6b-v3-int8";
    await openSettings({ query: "?settingsTab=about", settings });
    expect(await screen.findByText("Version 0.1.6")).toBeTruthy();
    expect(screen.getByText("0.1.6")).toBeTruthy();
    expect(screen.getByText("parakeet-tdt-0.6b-v3-int8")).toBeTruthy();
  });

  // No model chosen in the settings: the line names the model the engine finds installed, and
  // asks about the model only from the disk (an absent one would send the query to the network).
  it.each<[string, boolean, () => unknown, string]>([
    ["a model is installed", true, () => ({ state: "present", id: "parakeet-tdt-0.6b-v3-int8" }), "parakeet-tdt-0.6b-v3-int8"],
    ["none is installed", false, () => ({ state: "absent", id: "parakeet-tdt-0.6b-v3-int8" }), "-"],
    ["the model went between the two questions", true, () => ({ state: "absent", id: "parakeet-tdt-0.6b-v3-int8" }), "-"],
    ["the status cannot be read", true, () => Promise.reject("network: offline"), "-"],
  ])("names the speech model when %s", async (_, ready, status, shown) => {
    const { bridge } = await openAbout((bridge) => {
      bridge.command("engine_status", () => ({ modelReady: ready, recognizerLoaded: false, recording: false }));
      bridge.command("model_status", status);
    });
    await act(async () => {});
    const row = screen.getByText("Speech model").parentElement?.parentElement;
    expect(row?.textContent).toContain(shown);
    expect(bridge.calls.some((c) => c.cmd === "model_status")).toBe(ready);
  });

  it("keeps Loading… and the fallback when the version does not come", async () => {
    await openSettings({
      query: "?settingsTab=about",
      prepare: (bridge) => {
        const page = bridge.asBridge();
        page.app.getVersion = () => Promise.reject(new Error("no version"));
        window.__VORMEL__ = page;
      },
    });
    await act(async () => {});
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(screen.getAllByText("-")).toHaveLength(2);
  });

  it.each<[string, () => unknown, string, string]>([
    ["available with a version", () => ({ status: "available", currentVersion: "0.1.6", availableVersion: "0.2.0", notes: null }),
      "Version 0.2.0 is available", "Download & Install"],
    ["available without a version", () => ({ status: "available", currentVersion: "0.1.6", availableVersion: null, notes: null }),
      "Version newer version is available", "Download & Install"],
    ["up-to-date", () => ({ status: "up-to-date", currentVersion: "0.1.6", availableVersion: null, notes: null }),
      "Vormel is up to date", "Check for Updates"],
    ["not-configured", () => ({ status: "not-configured", currentVersion: "0.1.6", availableVersion: null, notes: null }),
      "Updates are not available yet", "Check for Updates"],
    ["a rejection", () => Promise.reject("update check failed: connection refused"),
      "update check failed: connection refused", "Check for Updates"],
    ["a reply it cannot read", () => ({ status: "maybe" }),
      'unexpected update check reply: {"status":"maybe"}', "Check for Updates"],
  ])("a check answered with %s", async (_, reply, line, button) => {
    const answer = deferred<unknown>();
    await openAbout((bridge) => bridge.command("check_for_updates", () => answer.promise));
    expect(statusLine()).toBe("");
    fireEvent.click(primary());
    expect(statusLine()).toBe("Checking for updates…");
    expect(primary().disabled).toBe(true);
    await act(async () => {
      try {
        answer.resolve(await reply());
      } catch (error) {
        answer.reject(error);
      }
    });
    expect(statusLine()).toBe(line);
    expect(primary().textContent).toBe(button);
    expect(primary().disabled).toBe(false);
  });

  it.each<[string, () => unknown, string]>([
    ["rejected while dictating", () => Promise.reject("Dictation in progress — stop dictation before updating"),
      "Dictation in progress — stop dictation before updating"],
    ["rejected by the download", () => Promise.reject("update install failed: Download request failed with status: 404 Not Found"),
      "update install failed: Download request failed with status: 404 Not Found"],
    ["coming back without an error", () => null, "Update did not complete"],
  ])("an install %s", async (_, reply, line) => {
    const install = deferred<unknown>();
    const { bridge } = await openAbout((b) =>
      b
        .command("check_for_updates", () => ({ status: "available", currentVersion: "0.1.6", availableVersion: "0.2.0", notes: null }))
        .command("install_update", () => install.promise),
    );
    fireEvent.click(primary());
    await waitFor(() => expect(primary().textContent).toBe("Download & Install"));
    fireEvent.click(primary());
    expect(statusLine()).toBe("Downloading and installing…");
    expect(primary().disabled).toBe(true);
    await act(async () => {
      try {
        install.resolve(await reply());
      } catch (error) {
        install.reject(error);
      }
    });
    expect(statusLine()).toBe(line);
    expect(primary().textContent).toBe("Check for Updates");
    expect(bridge.calls.filter((c) => c.cmd === "install_update")).toHaveLength(1);
  });

  it("drops a check's reply that comes after the tab was left, and starts afresh on return", async () => {
    const answer = deferred<unknown>();
    await openAbout((bridge) => bridge.command("check_for_updates", () => answer.promise));
    fireEvent.click(primary());
    fireEvent.click(screen.getByRole("tab", { name: "General" }));
    await act(async () => answer.resolve({ status: "up-to-date" }));
    fireEvent.click(screen.getByRole("tab", { name: "About" }));
    expect(statusLine()).toBe("");
  });

  it("hides the product pages without a host and opens them on the host's https address", async () => {
    await openAbout();
    expect(screen.queryByRole("button", { name: "Release Notes" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Acknowledgements" })).toBeNull();
  });

  it.each([
    ["Release Notes", "https://vormel.example/changelog"],
    ["Acknowledgements", "https://vormel.example/acknowledgements"],
  ])("%s opens %s, and a refusal of the opener stays quiet", async (label, url) => {
    const { bridge } = await openAbout((b) => b.command("openUrl", () => Promise.reject("outside scope")), "vormel.example");
    fireEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "openUrl")).toEqual([{ cmd: "openUrl", args: { url } }]));
    expect(statusLine()).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
