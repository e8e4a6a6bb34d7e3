// The built web UI in headless chromium with a fake of the framework's page object: theme,
// language and the HUD's transparency as a user of each window would see them.
import assert from "node:assert/strict";
import { mkdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openBrowser, source } from "./browser.mjs";
import { distServer } from "./dist_server.mjs";

const dist = process.env.VORMEL_DIST_DIR ?? join(source, "dist");
const artifacts = join(process.env.VORMEL_BINARY_DIR ?? tmpdir(), "test-artifacts", "ui-browser");

const fallbacks = [];
const served = [];
const server = distServer(dist, { served, fallbacks });

// Runs in the page before its script: the object the framework injects, answering
// get_settings from `settings` and letting the test emit events.
function installFakeBridge({ label, settings }) {
  const handlers = new Map();
  const subscribe = (event, handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    const own = (e) => handler(e);
    handlers.get(event).add(own);
    return Promise.resolve(() => handlers.get(event).delete(own));
  };
  window.__fake = {
    calls: [],
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
    },
    subscribers: (event) => handlers.get(event)?.size ?? 0,
  };
  window.__VORMEL__ = {
    invoke: async (cmd, args) => {
      window.__fake.calls.push(cmd);
      if (cmd === "get_settings") return structuredClone(settings);
      throw `unknown command ${cmd}`;
    },
    listen: subscribe,
    window: {
      label,
      close: async () => {},
      startDragging: async () => {},
      onFocusChanged: (handler) => subscribe("focus-changed", handler),
    },
    app: { getVersion: async () => "0.1.6" },
    opener: { openUrl: async () => {} },
  };
}

function settingsWith(general) {
  return {
    schemaVersion: 1,
    general: { appearance: "auto", interfaceLanguage: "en-US", onboardingCompleted: false, ...general },
    dictation: { shortcut: { accelerator: null }, language: "auto", inputDeviceId: null, activeModelId: null },
    text: { customVocabulary: [] },
  };
}

let browser;
let context;
let origin;
let offHost;

before(async () => {
  statSync(join(dist, "index.html")); // a missing build fails here, not as a blank page
  mkdirSync(artifacts, { recursive: true });
  browser = await openBrowser({ server, viewport: { width: 760, height: 600 } });
  ({ context, origin, offHost } = browser);
});

after(() => browser?.close());

async function openPage({ label = "main", query = "", settings = settingsWith({}), colorScheme = "light" }) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
  await page.emulateMedia({ colorScheme });
  await page.addInitScript(installFakeBridge, { label, settings });
  await page.goto(`${origin}/index.html${query}`);
  // Settled: the language provider and the appearance follower both listen and have their reply,
  // and the window's screen (a chunk of its own) has rendered.
  await page.waitForFunction(
    () =>
      window.__fake.subscribers("settings-changed") >= 2 &&
      document.documentElement.hasAttribute("data-theme") &&
      document.getElementById("root").childElementCount > 0,
  );
  await page.evaluate(() => document.fonts.ready);
  page.errors = errors;
  return page;
}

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

// The alpha of one pixel of a screenshot taken without the browser's default white behind the page.
async function cornerAlpha(page) {
  const png = await page.screenshot({ omitBackground: true });
  return page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context2d = canvas.getContext("2d");
    context2d.drawImage(image, 0, 0);
    return context2d.getImageData(5, 5, 1, 1).data[3];
  }, png.toString("base64"));
}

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
