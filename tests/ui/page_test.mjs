// The built web UI in headless chromium with a fake of the framework's page object: theme,
// language and the HUD's transparency as a user of each window would see them.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { alphas, artifactsDir, openDistBrowser, openPageOverFake } from "../support/browser.mjs";

const artifacts = artifactsDir("ui-browser");

const fallbacks = [];
const served = [];

// Runs in the page: get_settings answers `settings`.
const answerSettings = (settings) => ({ get_settings: () => settings });

function settingsWith(general) {
  return {
    schemaVersion: 1,
    general: { appearance: "auto", interfaceLanguage: "en-US", onboardingCompleted: false, ...general },
    dictation: { shortcut: { accelerator: null }, language: "auto", inputDeviceId: null, activeModelId: null },
    text: { customVocabulary: [] },
  };
}

let browser;
let offHost;

before(async () => {
  browser = await openDistBrowser({ viewport: { width: 760, height: 600 }, seen: { served, fallbacks } });
  ({ offHost } = browser);
});

after(() => browser?.close());

const openPage = ({ label = "main", query = "", settings = settingsWith({}), colorScheme = "light" }) =>
  openPageOverFake(browser, {
    label,
    query,
    colorScheme,
    commands: answerSettings,
    arg: settings,
    // Settled: the language provider and the appearance follower both listen and have their
    // reply, and the window's screen (a chunk of its own) has rendered.
    ready: () =>
      window.__fake.subscribers("settings-changed") >= 2 &&
      document.documentElement.hasAttribute("data-theme") &&
      document.getElementById("root").childElementCount > 0,
  });

const rootState = (page) =>
  page.evaluate(() => {
    const html = document.documentElement;
    return {
      theme: html.getAttribute("data-theme"),
      appearance: html.getAttribute("data-appearance"),
      lang: html.lang,
      surface: getComputedStyle(document.body).backgroundColor,
    };
  });

// The alpha of one pixel near the corner.
const cornerAlpha = async (page) => (await alphas(page, [[5, 5]]))[0];

test("in auto the theme follows the system's colour scheme live", async () => {
  const page = await openPage({ settings: settingsWith({ appearance: "auto" }) });
  assert.deepEqual(await rootState(page), { theme: "light", appearance: "auto", lang: "en", surface: "rgb(255, 255, 255)" });
  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  assert.equal((await rootState(page)).surface, "rgb(24, 24, 27)");
  await page.screenshot({ path: join(artifacts, "appearance-auto-dark.png") });
  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("in light the theme stays light when the system turns dark", async () => {
  const page = await openPage({ settings: settingsWith({ appearance: "light" }) });
  // A listener made after the page's own hears the change after it would have.
  const heard = page.evaluate(
    () => new Promise((done) => matchMedia("(prefers-color-scheme: dark)").addEventListener("change", done)),
  );
  await page.emulateMedia({ colorScheme: "dark" });
  await heard;
  assert.deepEqual(await rootState(page), { theme: "light", appearance: "light", lang: "en", surface: "rgb(255, 255, 255)" });
  await page.screenshot({ path: join(artifacts, "appearance-light-on-dark-system.png") });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a language picked in another window switches this one to Spanish", async () => {
  const page = await openPage({ settings: settingsWith({ interfaceLanguage: "de" }) });
  assert.equal((await rootState(page)).lang, "en");
  await page.evaluate((settings) => window.__fake.emit("settings-changed", { settings, origin: "settings" }),
    settingsWith({ interfaceLanguage: "es", appearance: "dark" }));
  await page.waitForFunction(() => document.documentElement.lang === "es");
  assert.equal((await rootState(page)).theme, "dark");
  await page.screenshot({ path: join(artifacts, "language-es-from-settings-window.png") });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("?window=status-hud makes the page transparent, whatever the window label", async () => {
  const main = await openPage({ label: "main" });
  assert.equal(await cornerAlpha(main), 255, "an ordinary page paints its surface");
  await main.close();

  const hud = await openPage({ label: "main", query: "?window=status-hud" });
  const marks = await hud.evaluate(() =>
    [document.documentElement, document.body, document.getElementById("root")].map((element) => {
      const style = getComputedStyle(element);
      return [element.getAttribute("data-window"), style.backgroundColor, style.overflow];
    }),
  );
  assert.deepEqual(marks, [
    ["status-hud", "rgba(0, 0, 0, 0)", "hidden"],
    ["status-hud", "rgba(0, 0, 0, 0)", "hidden"],
    [null, "rgba(0, 0, 0, 0)", "hidden"],
  ]);
  assert.equal(await cornerAlpha(hud), 0);
  await hud.screenshot({ path: join(artifacts, "status-hud-transparent.png"), omitBackground: true });
  assert.deepEqual(hud.errors, []);
  await hud.close();
});

test("each font loads only the subset that the text needs", async () => {
  const page = await openPage({});
  const fontFiles = () => served.filter((path) => /\.woff2?$/.test(path));
  const load = (font, text) =>
    page.evaluate(async ([f, t]) => (await document.fonts.load(f, t)).map((face) => face.status), [font, text]);

  assert.deepEqual(await load('16px "Inter Variable"', "Atrás"), ["loaded"]);
  assert.deepEqual(await load('16px "JetBrains Mono"', "Paso 3 de 8"), ["loaded"]);
  assert.deepEqual(await load('600 16px "Inter Variable"', "Привет"), ["loaded"]);
  // The page's own text may have needed a subset before these loads; every file counts once.
  const loaded = new Set(fontFiles().map((path) => path.replace(/-[A-Za-z0-9_-]{8}\.woff2$/, "")));
  assert.deepEqual([...loaded].sort(), [
    "/assets/inter-cyrillic-wght-normal",
    "/assets/inter-latin-wght-normal",
    "/assets/jetbrains-mono-latin-400-normal",
  ]);
  await page.close();
});

test("the pages loaded only their own files", () => {
  assert.deepEqual(fallbacks, []);
  assert.deepEqual(offHost, []);
});
