import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { settingsWith } from "../testing/fakeBridge";
import { openSettings } from "../testing/openSettings";

function withWords(words: string[]): object {
  const settings = settingsWith() as { text: Record<string, unknown> };
  settings.text.customVocabulary = words;
  return settings;
}

const chips = () =>
  screen.queryAllByRole("button", { name: /^Remove vocabulary word / }).map((chip) => chip.firstChild!.textContent);
const field = () => screen.getByRole("textbox", { name: "Add a word" }) as HTMLInputElement;
const addButton = () => screen.getByRole("button", { name: "Add word" }) as HTMLButtonElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });

describe("custom vocabulary", { timeout: 30_000 }, () => {
  it("adds a word with Enter in its stored form and empties the field", async () => {
    const { store } = await openSettings({ query: "?settingsTab=text", settings: withWords(["Acme"]) });
    type("  Vormel   Labs ");
    const notPrevented = fireEvent.keyDown(field(), { key: "Enter" });
    expect(notPrevented).toBe(false);
    await waitFor(() => expect(store.patches).toEqual([{ text: { customVocabulary: ["Acme", "Vormel Labs"] } }]));
    expect(chips()).toEqual(["Acme", "Vormel Labs"]);
    expect(field().value).toBe("");
  });

  it.each([
    ["blanks only", "   \t ", true],
    ["a control character", "bell\u0007", true],
    ["a word", "Acme", false],
  ])("the Add word button with %s in the field is disabled: %s", async (_, text, disabled) => {
    await openSettings({ query: "?settingsTab=text" });
    type(text);
    expect(addButton().disabled).toBe(disabled);
  });

  it("leaves the list and the field alone for a duplicate or when 64 words are stored", async () => {
    const full = Array.from({ length: 64 }, (_, i) => `w${i}`);
    for (const [words, text] of [[["Acme"], " Acme "], [full, "one more"]] as const) {
      const { store } = await openSettings({ query: "?settingsTab=text", settings: withWords([...words]) });
      type(text);
      fireEvent.click(addButton());
      fireEvent.keyDown(field(), { key: "Enter" });
      await act(async () => {});
      expect(store.patches).toEqual([]);
      expect(field().value).toBe(text);
      expect(chips()).toEqual(words);
      cleanup();
    }
  });

  it("removes exactly the clicked entry, by its position", async () => {
    const { store } = await openSettings({ query: "?settingsTab=text", settings: withWords(["a", "b", "c"]) });
    fireEvent.click(screen.getByRole("button", { name: "Remove vocabulary word b" }));
    await waitFor(() => expect(chips()).toEqual(["a", "c"]));
    expect(store.patches).toEqual([{ text: { customVocabulary: ["a", "c"] } }]);
  });

  it("stores a list that came in unclean in its clean form on the first commit", async () => {
    const { store } = await openSettings({
      query: "?settingsTab=text",
      settings: withWords(["  Acme   Corp ", "Acme Corp", "x"]),
    });
    fireEvent.click(screen.getAllByRole("button", { name: "Remove vocabulary word x" })[0]);
    await waitFor(() => expect(store.patches).toEqual([{ text: { customVocabulary: ["Acme Corp"] } }]));
  });

  it("shows the stored list again and gives the word back when the update fails", async () => {
    const { store } = await openSettings({ query: "?settingsTab=text", settings: withWords(["Acme"]) });
    store.refuse = "write settings: Permission denied";
    type("Vormel");
    fireEvent.click(addButton());
    expect((await screen.findByRole("alert")).textContent).toBe("write settings: Permission denied");
    expect(chips()).toEqual(["Acme"]);
    expect(field().value).toBe("Vormel");
  });

  it("takes another window's list, but keeps its own when the store holds the same list", async () => {
    const { bridge } = await openSettings({ query: "?settingsTab=text", settings: withWords(["a", "b"]) });
    await waitFor(() => expect(bridge.subscribers("settings-changed")).toBe(2));
    act(() => bridge.emit("settings-changed", { settings: withWords(["a", "b", "c"]), origin: "main" }));
    expect(chips()).toEqual(["a", "b", "c"]);
    act(() => bridge.emit("settings-changed", { settings: withWords([]), origin: "main" }));
    expect(chips()).toEqual([]);
  });

  it("keeps its own entries as typed while the store holds their clean form", async () => {
    const { bridge } = await openSettings({ query: "?settingsTab=text", settings: withWords(["  Acme   Corp "]) });
    await waitFor(() => expect(bridge.subscribers("settings-changed")).toBe(2));
    act(() => bridge.emit("settings-changed", { settings: withWords(["Acme Corp"]), origin: "main" }));
    expect(chips()).toEqual(["  Acme   Corp "]);
    act(() => bridge.emit("settings-changed", { settings: withWords(["Acme Corp", "x"]), origin: "main" }));
    expect(chips()).toEqual(["Acme Corp", "x"]);
  });
});
