// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeLocale, translate } from "./translate";

describe("normalizeLocale", () => {
  it.each([
    ["es", "es"],
    ["en-US", "en-US"],
    [undefined, "en-US"],
    [null, "en-US"],
    ["en", "en-US"],
    ["fr", "en-US"],
    ["ES", "en-US"],
    [" es", "en-US"],
    [7, "en-US"],
  ])("%j is %j", (input, expected) => {
    expect(normalizeLocale(input)).toBe(expected);
  });
});

describe("translate", () => {
  it.each<[string, unknown, string, Record<string, unknown> | undefined, string | undefined]>([
    ["a plain text", "en-US", "common.back", undefined, "Back"],
    ["the Spanish table", "es", "common.back", undefined, "Atrás"],
    ["an unknown locale as English", "de", "common.back", undefined, "Back"],
    ["both placeholders", "en-US", "onboarding.stepCounter", { step: 3, total: 8 }, "Step 3 of 8"],
    ["both placeholders in Spanish", "es", "onboarding.stepCounter", { step: 3, total: 8 }, "Paso 3 de 8"],
    ["a missing parameter as nothing", "en-US", "settings.about.versionPrefix", undefined, "Version "],
    ["a null parameter as nothing", "en-US", "settings.about.versionPrefix", { version: null }, "Version "],
    ["an empty parameter object", "en-US", "settings.about.versionPrefix", {}, "Version "],
    ["a number as text", "en-US", "onboarding.model.live.downloading", { percent: 0 }, "Downloading the speech model, 0 percent."],
    ["a text without placeholders unchanged", "en-US", "common.loading", { unused: "x" }, "Loading…"],
    ["a parameter that itself looks like a placeholder", "en-US", "settings.text.removeVocabularyWord", { word: "{word}" }, "Remove vocabulary word {word}"],
    ["an unknown key as no text", "en-US", "common.nope", undefined, undefined],
    ["an unknown key in Spanish as no text", "es", "onboarding", undefined, undefined],
    ["an inherited property as no text", "en-US", "constructor", undefined, undefined],
    ["__proto__ as no text", "es", "__proto__", undefined, undefined],
  ])("gives %s", (_, locale, key, params, expected) => {
    expect(translate(locale, key, params)).toBe(expected);
  });

  it("does not take a parameter from the prototype chain", () => {
    const params = Object.create({ version: "9.9" }) as Record<string, unknown>;
    expect(translate("en-US", "settings.about.versionPrefix", params)).toBe("Version ");
  });
});
