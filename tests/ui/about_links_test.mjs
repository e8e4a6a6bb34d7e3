// The About tab of a page built with the product host VORMEL_TEST_PRODUCT_HOST, in headless
// chromium: Release Notes and Acknowledgements open that host's pages through the URL opener.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { distServer } from "../support/dist_server.mjs";

const dist = process.env.VORMEL_DIST_DIR;
const host = process.env.VORMEL_TEST_PRODUCT_HOST;

function installFakeBridge() {
  const opened = [];
  window.__opened = opened;
  window.__VORMEL__ = {
    invoke: async (cmd) => {
      if (cmd === "get_settings") {
        return {
          schemaVersion: 1,
          general: { interfaceLanguage: "en-US", appearance: "auto", onboardingCompleted: true, autoCheckUpdates: true },
          dictation: { shortcut: { accelerator: "Alt+Space" }, language: "auto", activeModelId: null },
          text: { customVocabulary: [] },
        };
      }
      throw `unknown command ${cmd}`;
    },
    listen: async () => () => {},
    window: { label: "settings", close: async () => {}, startDragging: async () => {}, onFocusChanged: async () => () => {} },
    app: { getVersion: async () => "0.1.6" },
    opener: { openUrl: async (url) => void opened.push(url) },
  };
}

const server = distServer(dist ?? "");
let browser;
let context;
let origin;

before(async () => {
  assert.ok(dist && host, "VORMEL_DIST_DIR and VORMEL_TEST_PRODUCT_HOST name the build and its host");
  browser = await openBrowser({ server });
  ({ context, origin } = browser);
});

after(() => browser?.close());

test("Release Notes and Acknowledgements open the product's pages on the built-in host", async () => {
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge);
  await page.goto(`${origin}/index.html?settingsTab=about`);
  for (const name of ["Release Notes", "Acknowledgements"]) {
    await page.getByRole("button", { name }).click();
  }
  await page.waitForFunction(() => window.__opened.length === 2);
  assert.deepEqual(await page.evaluate(() => window.__opened), [
    `https://${host}/changelog`,
    `https://${host}/acknowledgements`,
  ]);
  await page.close();
});
