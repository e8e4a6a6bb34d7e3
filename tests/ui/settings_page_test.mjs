// The settings window's page, built, in headless chromium at the window's size, over a fake of
// the framework's page object that keeps a settings document: every tab in both languages and
// both themes (screenshots kept in the build tree), and real clicks and keys on its controls.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artifactsDir, openDistBrowser, openPageOverFake } from "../support/browser.mjs";

const artifacts = artifactsDir("ui-browser", "settings");

// Runs in the page: a settings store answering get_settings and update_settings (one-level
// merge, then the echo "settings-changed" with this window as origin, as the native store sends
// it), and the status commands of the tabs.
function settingsStore(settings, fake) {
  let stored = structuredClone(settings);
  fake.stored = () => stored;
  return {
    get_settings: () => stored,
    update_settings: ({ patch }) => {
      for (const [section, leaves] of Object.entries(patch)) stored[section] = { ...stored[section], ...leaves };
      queueMicrotask(() => fake.emit("settings-changed", { settings: structuredClone(stored), origin: "settings" }));
      return stored;
    },
    engine_status: () => ({ modelReady: true, recognizerLoaded: false, recording: false }),
    microphone_status: () => "granted",
    accessibility_status: () => "denied",
    check_for_updates: () => ({ status: "up-to-date", currentVersion: "0.1.6", availableVersion: null, notes: null }),
    open_model_setup: () => null,
  };
}

function settingsWith({ general = {}, dictation = {}, text = {} } = {}) {
  return {
    schemaVersion: 1,
    general: {
      launchAtLogin: false, showInMenuBar: true, showInDock: false, showStatusOverlay: true, appearance: "auto",
      interfaceLanguage: "en-US", updateChannel: "stable", autoCheckUpdates: true, onboardingCompleted: true, ...general,
    },
    dictation: {
      shortcut: { accelerator: "Control+Shift+D" }, language: "auto", inputDeviceId: null,
      activeModelId: "parakeet-tdt-0.6b-v3-int8", ...dictation,
    },
    text: {
      autoCapitalize: true, autoPunctuate: true, smartFormatting: true, removeFillers: false, profanityFilter: false,
      customVocabulary: ["Vormel", "sherpa-onnx", "Kubernetes"], ...text,
    },
  };
}

let browser;
let offHost;

before(async () => {
  browser = await openDistBrowser({ viewport: { width: 720, height: 660 } });
  ({ offHost } = browser);
});

after(() => browser?.close());

const openSettings = ({ tab = "", settings = settingsWith(), colorScheme = "light" } = {}) =>
  openPageOverFake(browser, {
    label: "settings",
    query: tab ? `?settingsTab=${tab}` : "",
    colorScheme,
    commands: settingsStore,
    arg: settings,
    ready: () => {
      const panel = document.querySelector("[role=tabpanel]");
      return panel && panel.textContent !== "Loading…" && document.documentElement.hasAttribute("data-theme");
    },
  });

const TABS = {
  general: { "en-US": ["General", "Launch Vormel at login"], es: ["General", "Abrir Vormel al iniciar sesión"] },
  dictation: { "en-US": ["Dictation", "Ready"], es: ["Dictado", "Listo"] },
  text: { "en-US": ["Text", "Custom vocabulary"], es: ["Texto", "Vocabulario personalizado"] },
  permissions: { "en-US": ["Permissions", "Needs access"], es: ["Permisos", "Necesita acceso"] },
  about: { "en-US": ["About", "Version 0.1.6"], es: ["Acerca de", "Versión 0.1.6"] },
};
const SIDEBAR = { light: "rgb(244, 244, 246)", dark: "rgb(16, 17, 19)" };

for (const language of ["en-US", "es"]) {
  for (const theme of ["light", "dark"]) {
    test(`every tab in ${language}, ${theme}`, async () => {
      const page = await openSettings({ settings: settingsWith({ general: { interfaceLanguage: language, appearance: theme } }) });
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language === "es" ? "es" : "en");
      for (const [tab, texts] of Object.entries(TABS)) {
        const [label, sample] = texts[language];
        await page.getByRole("tab", { name: label }).click();
        const panel = page.getByRole("tabpanel");
        await panel.getByText(sample, { exact: true }).first().waitFor();
        const look = await page.evaluate(() => {
          const root = document.querySelector("[role=tablist]").parentElement;
          return {
            theme: document.documentElement.dataset.theme,
            selected: document.querySelector("[role=tab][aria-selected=true]").textContent,
            sidebar: getComputedStyle(root).backgroundColor,
            overflowX: document.documentElement.scrollWidth > innerWidth,
            rawKeys: document.body.innerText.match(/\b(settings|common|interfaceLanguage)\.[A-Za-z.]+/g),
          };
        });
        assert.deepEqual(look, { theme, selected: label, sidebar: SIDEBAR[theme], overflowX: false, rawKeys: null }, tab);
        await page.screenshot({ path: join(artifacts, `${tab}-${language}-${theme}.png`), fullPage: true });
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
}

test("a click on a switch stores the new value and moves its knob", async () => {
  const page = await openSettings();
  const toggle = page.getByRole("switch", { name: "Launch Vormel at login" });
  const box = await toggle.boundingBox();
  assert.deepEqual([box.width, box.height], [38, 24]);
  const knobX = () => toggle.locator("span").evaluate((knob) => knob.getBoundingClientRect().x);
  const offX = await knobX();
  await toggle.click();
  await page.waitForFunction(() => window.__fake.stored().general.launchAtLogin === true);
  assert.equal(await toggle.getAttribute("aria-checked"), "true");
  await page.waitForFunction(
    async (before) => document.querySelector("[role=switch] span").getBoundingClientRect().x > before + 10,
    offX,
  );
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("arrow keys move along the tabs and Escape closes the window", async () => {
  const page = await openSettings({ tab: "text" });
  await page.getByRole("tab", { name: "Text" }).focus();
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "About");
  await page.keyboard.press("Home");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-selected")), "true");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "General");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "close"));
  await page.close();
});

test("a word typed in the vocabulary field and Enter becomes a chip and is stored", async () => {
  const page = await openSettings({ tab: "text" });
  const field = page.getByRole("textbox", { name: "Add a word" });
  await field.click();
  await page.keyboard.type("  Acme   Corp ");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Remove vocabulary word Acme Corp" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__fake.stored().text.customVocabulary),
    ["Vormel", "sherpa-onnx", "Kubernetes", "Acme Corp"]);
  assert.equal(await field.inputValue(), "");
  await page.screenshot({ path: join(artifacts, "text-vocabulary-added.png"), fullPage: true });
  await page.close();
});

test("the page asked for nothing beyond its own files", () => {
  assert.deepEqual(offHost, []);
});
