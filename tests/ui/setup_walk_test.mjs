// The setup assistant of the built page in headless chromium, walked from the welcome page to
// the All-set page as a user would, in both interface languages and both themes, with a fake of
// the framework's page object that answers like a fresh computer. Screenshots of every step are
// kept under the build tree.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artifactsDir, openDistBrowser, openPageOverFake } from "../support/browser.mjs";

const artifacts = artifactsDir("ui-browser", "setup");

// Runs in the page. A fresh computer: microphone and X11 typing not yet checked out, no model;
// the requests grant, the download runs when the test emits its events.
function freshComputer({ locale, appearance }, fake) {
  const settings = {
    schemaVersion: 1,
    general: { appearance, interfaceLanguage: locale, onboardingCompleted: false },
    dictation: { shortcut: { accelerator: null }, language: "auto", inputDeviceId: null, activeModelId: null },
    text: { customVocabulary: [] },
  };
  fake.settings = settings;
  const state = { microphone: "notDetermined", accessibility: "notDetermined" };
  const merge = (target, patch) => {
    for (const [key, value] of Object.entries(patch)) {
      if (value && typeof value === "object" && target[key] && typeof target[key] === "object") merge(target[key], value);
      else target[key] = value;
    }
  };
  return {
    get_settings: () => settings,
    update_settings: ({ patch }) => (merge(settings, patch), settings),
    microphone_status: () => state.microphone,
    accessibility_status: () => state.accessibility,
    request_microphone: () => (state.microphone = "granted"),
    request_accessibility: () => (state.accessibility = "granted"),
    engine_status: () => ({ modelReady: false }),
    set_shortcut: () => null,
    model_status: () => ({ state: "absent", bytesPresent: null, totalSize: 640000000 }),
    download_model: () => null,
    toggle_dictation: () => null,
    open_settings_window: () => null,
  };
}

let browser;
let offHost;

before(async () => {
  browser = await openDistBrowser({ viewport: { width: 760, height: 600 } });
  ({ offHost } = browser);
});

after(() => browser?.close());

const TEXTS = {
  "en-US": {
    getStarted: "Get Started",
    enable: "Enable",
    continue: "Continue",
    counter: (n) => `Step ${n} of 8`,
    enabled: "Enabled",
    modelReady: "Model ready",
    allSet: "You're all set",
    downloading: "Downloading… 0.3 GB of 0.6 GB",
  },
  es: {
    getStarted: "Empezar",
    enable: "Activar",
    continue: "Continuar",
    counter: (n) => `Paso ${n} de 8`,
    enabled: "Activado",
    modelReady: "Modelo listo",
    allSet: "Ya está todo listo",
    downloading: "Descargando... 0,3 GB de 0,6 GB",
  },
};

for (const [locale, theme] of [
  ["en-US", "light"],
  ["es", "dark"],
  ["en-US", "dark"],
  ["es", "light"],
]) {
  test(`walks the assistant from welcome to All set in ${locale}, ${theme}`, async () => {
    const text = TEXTS[locale];
    const page = await openPageOverFake(browser, { commands: freshComputer, arg: { locale, appearance: theme } });
    const shot = (name) => page.screenshot({ path: join(artifacts, `${locale}-${theme}-${name}.png`) });
    const step = () => page.locator("[data-step]").getAttribute("data-step");
    const button = (name) => page.getByRole("button", { name, exact: true });

    // A fresh computer: the microphone is the first thing missing.
    await page.getByText(text.counter(3)).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    assert.equal(await page.evaluate(() => document.documentElement.lang), locale === "es" ? "es" : "en");
    await button(text.continue).isDisabled().then((disabled) => assert.ok(disabled));
    await page.getByRole("button", { name: text.continue === "Continue" ? "Back" : "Atrás" }).click();
    await page.getByText(text.getStarted).waitFor();
    assert.equal(await step(), "1");
    await shot("1-welcome");
    await button(text.getStarted).click();

    await page.getByText(text.counter(3)).waitFor();
    await button(text.enable).click();
    await page.getByText(text.enabled).waitFor();
    await shot("3-microphone");
    await button(text.continue).click();

    await page.getByText(text.counter(4)).waitFor();
    await button(text.enable).click();
    await page.getByText(text.enabled).waitFor();
    await shot("4-accessibility");
    await button(text.continue).click();

    await page.getByText(text.counter(5)).waitFor();
    assert.equal(await page.getByTestId("shortcut-keycap").textContent(), "Alt+Space");
    await button("Ctrl+Super+D").click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "set_shortcut"));
    assert.equal(await page.getByTestId("shortcut-keycap").textContent(), "Ctrl+Super+D");
    await shot("5-shortcut");
    await button(text.continue).click();

    await page.getByText(text.counter(6)).waitFor();
    await page.getByRole("combobox").selectOption("de");
    await shot("6-language");
    await button(text.continue).click();

    // The download starts by itself; the test plays the native side's events.
    await page.getByText(text.counter(7)).waitFor();
    await page.waitForFunction(
      () => window.__fake.calls.some((c) => c.cmd === "download_model") && window.__fake.subscribers("model-download://progress") === 1,
    );
    await page.evaluate(() => window.__fake.emit("model-download://progress", { bytesDownloaded: 320000000, totalBytes: 640000000 }));
    await page.getByText(text.downloading).waitFor();
    await page.getByText("50%").waitFor();
    await shot("7-model-downloading");
    await page.evaluate(() => window.__fake.emit("model-download://state", { phase: "done" }));
    await page.getByText(text.modelReady, { exact: true }).waitFor();
    await page.waitForFunction(() => !document.querySelector("[data-step] main button:last-of-type")?.disabled);
    await shot("7-model-ready");
    await button(text.continue).click();

    await page.getByText(text.allSet).waitFor();
    await page.getByText("Ctrl+Super+D").waitFor();
    await shot("8-all-set");
    const settings = await page.evaluate(() => window.__fake.settings);
    assert.equal(settings.general.onboardingCompleted, true);
    assert.equal(settings.dictation.language, "de");
    assert.equal(settings.dictation.shortcut.accelerator, "Control+Command+D");
    // Nothing on any page names another desktop.
    const body = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(body, /Mac|System Settings|Ajustes del Sistema|⌘/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test("the walks loaded nothing from elsewhere", () => {
  assert.deepEqual(offHost, []);
});
