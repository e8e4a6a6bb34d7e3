// @vitest-environment node
import { describe, expect, it } from "vitest";
import { enUS } from "./en-US";
import { es } from "./es";

// The keys the screens look up, by group; the tables must hold exactly these, in this order.
const KEY_GROUPS: ReadonlyArray<readonly [prefix: string, words: string]> = [
  ["common", "back continue loading checking working enable openSettings openSystemSettings unavailable versionFallback"],
  ["interfaceLanguage", "enUS es"],
  ["settings", "ariaLabel"],
  ["settings.tabs", "general dictation text permissions about"],
  ["settings.general", "launchAtLogin autoCheckUpdates status showStatusOverlay showStatusOverlaySub appearanceGroup appearance appearanceAuto appearanceLight appearanceDark interfaceLanguage"],
  ["settings.dictation", "shortcutGroup activationShortcut activationShortcutSub setupManaged shortcutUnavailableSub sessionToggleSub chooseShortcut languageGroup spokenLanguage spokenLanguageSub autoDetect speechModels speechModel modelFiles modelFilesSub openModelSetup model.ready.badge model.ready.detail model.ready.action model.missing.badge model.missing.detail model.missing.action model.checking.badge model.checking.detail model.checking.action"],
  ["settings.text", "formatting autoPunctuate autoPunctuateSub autoCapitalize autoCapitalizeSub smartFormatting smartFormattingSub removeFillers removeFillersSub profanityFilter customVocabulary customVocabularySub removeVocabularyWord addWordPlaceholder addWord"],
  ["settings.permissions", "requiredAccess microphone accessibility checkingDetail allowed microphoneAllowedDetail accessibilityAllowedDetail notRequested microphoneNotRequestedDetail denied microphoneDeniedDetail restricted microphoneRestrictedDetail microphoneUnsupportedDetail needsAccess accessibilityNeedsDetail accessibilityUnsupportedDetail"],
  ["settings.about", "versionPrefix tagline version speechModel downloadInstall checkUpdates releaseNotes acknowledgements updateDidNotComplete privacy"],
  ["settings.updater", "checking available upToDate notConfigured installing newerVersion"],
  ["onboarding", "stepCounter privateLine"],
  ["onboarding.sidebar", "setupAssistant"],
  ["onboarding.steps", "welcome microphone accessibility shortcut language model allSet"],
  ["onboarding.welcome", "title subtitle getStarted skipSetup"],
  ["onboarding.microphone", "title body rowTitle unavailable"],
  ["onboarding.permission", "enabled accessDenied requesting notYetEnabled"],
  ["onboarding.accessibility", "title body rowTitle blocked"],
  ["onboarding.shortcut", "title body cardTitle cardSub quickPresets comingSoon soon recording record unavailable sessionToggle"],
  ["onboarding.language", "title body autoTitle autoSub specificLabel selectPlaceholder supported"],
  ["onboarding.model", "title body subtitle badge progressAria error.network error.sha256 error.size error.io error.diskFull error.cancelled error.manifest live.connecting live.downloading live.verifying live.ready live.failed live.paused status.checking status.preparing status.connecting status.downloading status.verifying status.ready status.present status.paused status.failed tryAgain resume"],
  ["onboarding.allSet", "title hintBefore hintAfter privateHint starting start stop running error.model error.helper error.mic error.ax error.secureInput error.empty error.decode error.generic"],
];

const expectedKeys = KEY_GROUPS.flatMap(([prefix, words]) => words.split(" ").map((w) => `${prefix}.${w}`));
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe("text tables", () => {
  it("hold exactly the keys the screens use, in order, in both languages", () => {
    expect(Object.keys(enUS)).toEqual(expectedKeys);
    expect(Object.keys(es)).toEqual(expectedKeys);
  });

  it("use the same placeholders per key in both languages", () => {
    for (const key of expectedKeys) {
      expect(placeholders(es[key as keyof typeof es]), key).toEqual(placeholders(enUS[key as keyof typeof enUS]));
    }
  });

  it("have no empty text", () => {
    for (const text of [...Object.values(enUS), ...Object.values(es)]) expect(text.trim()).not.toBe("");
  });

  it("write three full stops in Spanish where English has an ellipsis", () => {
    for (const key of expectedKeys) {
      const english: string = enUS[key as keyof typeof enUS];
      const spanish = es[key as keyof typeof es];
      expect(spanish, key).not.toContain("…");
      if (english.includes("…")) expect(spanish, key).toContain("...");
    }
  });

  it.each([
    ["common.versionFallback", "-"],
    ["interfaceLanguage.enUS", "English"],
    ["interfaceLanguage.es", "Español"],
    ["settings.tabs.general", "General"],
  ])("keep %s the same in both languages", (key, text) => {
    expect(enUS[key as keyof typeof enUS]).toBe(text);
    expect(es[key as keyof typeof es]).toBe(text);
  });

  it("list the fillers in double quotes", () => {
    expect(enUS["settings.text.removeFillersSub"]).toBe('Drops "um", "uh", "you know"');
    expect(es["settings.text.removeFillersSub"]).toBe('Elimina "um", "uh", "you know"');
  });
});
