import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n/I18nProvider";
import { installFakeBridge, settingsWith } from "../testing/fakeBridge";
import { openSettings } from "../testing/openSettings";
import { SettingsScreen } from "./SettingsScreen";

const selectedTab = () => screen.getByRole("tab", { selected: true }).textContent;
const tab = (name: string) => screen.getByRole("tab", { name });
const switchNamed = (name: string) => screen.getByRole("switch", { name });

describe("SettingsScreen tabs", { timeout: 30_000 }, () => {
  it("shows the five tabs in order and opens the tab named by the query", async () => {
    await openSettings({ query: "?settingsTab=permissions" });
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual([
      "General",
      "Dictation",
      "Text",
      "Permissions",
      "About",
    ]);
    expect(selectedTab()).toBe("Permissions");
    expect(screen.getByRole("tablist", { name: "Settings sections" })).toBeTruthy();
    expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe(tab("Permissions").id);
    // Only the selected tab is on the Tab key's way.
    expect(screen.getAllByRole("tab").map((t) => t.tabIndex)).toEqual([-1, -1, -1, 0, -1]);
  });

  it("opens General for an unknown tab in the query", async () => {
    await openSettings({ query: "?settingsTab=foo" });
    expect(selectedTab()).toBe("General");
  });

  it("moves with the arrow keys, Home and End, wrapping round and taking the focus along", async () => {
    await openSettings();
    const steps: Array<[key: string, selected: string]> = [
      ["ArrowLeft", "About"],
      ["ArrowRight", "General"],
      ["ArrowDown", "Dictation"],
      ["ArrowUp", "General"],
      ["End", "About"],
      ["Home", "General"],
    ];
    tab("General").focus();
    for (const [key, selected] of steps) {
      const notPrevented = fireEvent.keyDown(document.activeElement!, { key });
      expect(selectedTab(), key).toBe(selected);
      expect(document.activeElement, key).toBe(tab(selected));
      expect(notPrevented, key).toBe(false);
    }
  });

  it("selects the tab named by settings://select-tab and ignores any other payload", async () => {
    const { bridge } = await openSettings({ query: "?settingsTab=about" });
    await waitFor(() => expect(bridge.subscribers("settings://select-tab")).toBe(1));
    act(() => bridge.emit("settings://select-tab", "permissions"));
    expect(selectedTab()).toBe("Permissions");
    for (const payload of ["foo", null, { tab: "about" }, 3]) {
      act(() => bridge.emit("settings://select-tab", payload));
      expect(selectedTab()).toBe("Permissions");
    }
  });

  it("built again in the same window, opens at the tab it showed, unless the query names one", async () => {
    await openSettings({ query: "?settingsTab=permissions" });
    fireEvent.click(tab("About"));
    expect(selectedTab()).toBe("About");
    cleanup();
    await openSettings();
    expect(selectedTab()).toBe("About");
    cleanup();
    await openSettings({ query: "?settingsTab=text" });
    expect(selectedTab()).toBe("Text");
  });

  it("closes its window on Escape, also from the vocabulary field", async () => {
    const { bridge } = await openSettings({ query: "?settingsTab=text" });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Add a word" }), { key: "Escape" });
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "close")).toHaveLength(1));
  });
});

describe("SettingsScreen settings", { timeout: 30_000 }, () => {
  it("shows Loading… until get_settings answers, and only another window's change when it fails", async () => {
    window.history.replaceState(null, "", "/");
    const bridge = installFakeBridge("settings");
    bridge.command("get_settings", () => Promise.reject("read settings: broken"));
    render(
      <I18nProvider>
        <SettingsScreen />
      </I18nProvider>,
    );
    await waitFor(() => expect(bridge.subscribers("settings-changed")).toBe(2));
    expect(screen.getByRole("tabpanel").textContent).toBe("Loading…");
    act(() => bridge.emit("settings-changed", { settings: settingsWith({ launchAtLogin: true }), origin: "settings" }));
    expect(screen.getByRole("tabpanel").textContent).toBe("Loading…");
    act(() => bridge.emit("settings-changed", { settings: settingsWith({ launchAtLogin: true }), origin: "main" }));
    expect(switchNamed("Launch Vormel at login").getAttribute("aria-checked")).toBe("true");
  });

  it.each<[label: string, patch: object]>([
    ["Launch Vormel at login", { general: { launchAtLogin: true } }],
    ["Check for updates automatically", { general: { autoCheckUpdates: false } }],
    ["Show status overlay", { general: { showStatusOverlay: false } }],
  ])("the switch %s sends its new state and shows the stored one", async (label, patch) => {
    const { store } = await openSettings();
    const control = switchNamed(label);
    const before = control.getAttribute("aria-checked");
    fireEvent.click(control);
    await waitFor(() => expect(switchNamed(label).getAttribute("aria-checked")).not.toBe(before));
    expect(store.patches).toEqual([patch]);
  });

  it.each([
    ["en-US", "Updates are not available yet"],
    ["es", "Las actualizaciones aún no están disponibles"],
  ])("a build without updates shows the automatic check off and disabled, saying why, in %s", async (language, why) => {
    const { store } = await openSettings({
      updatesConfigured: false,
      settings: settingsWith({ autoCheckUpdates: true, interfaceLanguage: language }),
    });
    const label = language === "es" ? "Buscar actualizaciones automáticamente" : "Check for updates automatically";
    const control = switchNamed(label) as HTMLButtonElement;
    expect(control.getAttribute("aria-checked")).toBe("false");
    expect(control.disabled).toBe(true);
    expect(control.closest("div.justify-between")!.textContent).toContain(why);
    fireEvent.click(control);
    await act(async () => {});
    expect(store.patches).toEqual([]);
  });

  it("a build with updates promises nothing it does not do: no note under the switch", async () => {
    await openSettings({ updatesConfigured: true });
    const row = switchNamed("Check for updates automatically").closest("div.justify-between")!;
    expect(row.textContent).not.toContain("Updates are not available yet");
  });

  it("shows an unknown appearance as Auto and writes the one clicked", async () => {
    const { store } = await openSettings({ settings: settingsWith({ appearance: "sepia" }) });
    const group = screen.getByRole("radiogroup", { name: "Appearance" });
    const checked = () => within(group).getByRole("radio", { checked: true }).textContent;
    expect(checked()).toBe("Auto");
    fireEvent.click(within(group).getByRole("radio", { name: "Auto" }));
    await waitFor(() => expect(store.patches).toEqual([{ general: { appearance: "auto" } }]));
    fireEvent.click(within(group).getByRole("radio", { name: "Dark" }));
    await waitFor(() => expect(checked()).toBe("Dark"));
    expect(store.patches.at(-1)).toEqual({ general: { appearance: "dark" } });
  });

  it("shows an unknown interface language as English and writes the one chosen", async () => {
    const { store } = await openSettings({ settings: settingsWith({ interfaceLanguage: "fr" }) });
    const list = screen.getByRole("combobox", { name: "Interface language" }) as HTMLSelectElement;
    expect(list.value).toBe("en-US");
    expect([...list.options].map((o) => [o.value, o.textContent])).toEqual([
      ["en-US", "English"],
      ["es", "Español"],
    ]);
    fireEvent.change(list, { target: { value: "es" } });
    await waitFor(() => expect(store.patches).toEqual([{ general: { interfaceLanguage: "es" } }]));
  });

  it("keeps the stored value and shows the error when update_settings fails", async () => {
    const { store } = await openSettings();
    store.refuse = "write settings: No space left on device";
    fireEvent.click(switchNamed("Launch Vormel at login"));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "write settings: No space left on device");
    expect(switchNamed("Launch Vormel at login").getAttribute("aria-checked")).toBe("false");
    expect(store.settings.general.launchAtLogin).toBe(false);

    store.refuse = null;
    fireEvent.click(switchNamed("Launch Vormel at login"));
    await waitFor(() => expect(switchNamed("Launch Vormel at login").getAttribute("aria-checked")).toBe("true"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("takes another window's change and drops its own echo", async () => {
    const { bridge } = await openSettings();
    await waitFor(() => expect(bridge.subscribers("settings-changed")).toBe(2));
    act(() => bridge.emit("settings-changed", { settings: settingsWith({ showStatusOverlay: false }), origin: "settings" }));
    expect(switchNamed("Show status overlay").getAttribute("aria-checked")).toBe("true");
    act(() => bridge.emit("settings-changed", { settings: settingsWith({ showStatusOverlay: false }), origin: "main" }));
    expect(switchNamed("Show status overlay").getAttribute("aria-checked")).toBe("false");
  });

  it("shows each reply in order when two changes follow each other quickly", async () => {
    const { store } = await openSettings();
    fireEvent.click(switchNamed("Launch Vormel at login"));
    fireEvent.click(switchNamed("Show status overlay"));
    await waitFor(() => expect(store.patches).toHaveLength(2));
    await waitFor(() => expect(switchNamed("Show status overlay").getAttribute("aria-checked")).toBe("false"));
    expect(switchNamed("Launch Vormel at login").getAttribute("aria-checked")).toBe("true");
  });

  it.each<[label: string, key: string, before: boolean]>([
    ["Automatic punctuation", "autoPunctuate", true],
    ["Automatic capitalization", "autoCapitalize", true],
    ["Smart formatting", "smartFormatting", true],
    ["Remove filler words", "removeFillers", false],
    ["Profanity filter", "profanityFilter", false],
  ])("the Text switch %s sends {text: {%s}}", async (label, key, before) => {
    const { store } = await openSettings({ query: "?settingsTab=text" });
    expect(switchNamed(label).getAttribute("aria-checked")).toBe(String(before));
    fireEvent.click(switchNamed(label));
    await waitFor(() => expect(switchNamed(label).getAttribute("aria-checked")).toBe(String(!before)));
    expect(store.patches).toEqual([{ text: { [key]: !before } }]);
  });

  it("lists the formatting switches in order", async () => {
    await openSettings({ query: "?settingsTab=text" });
    expect(screen.getAllByRole("switch").map((s) => s.getAttribute("aria-label"))).toEqual([
      "Automatic punctuation",
      "Automatic capitalization",
      "Smart formatting",
      "Remove filler words",
      "Profanity filter",
    ]);
  });
});
