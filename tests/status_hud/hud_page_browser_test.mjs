// The HUD page of the built web UI in headless chromium, in a window of the HUD's size, with a
// fake of the framework's page object: the pill's two forms and the transparency around it.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { alphas, artifactsDir, openDistBrowser, openPageOverFake } from "../support/browser.mjs";

const artifacts = artifactsDir("status-hud");

// Runs in the page: the commands as the HUD window has them.
function hudCommands({ state, accelerator }) {
  const settings = {
    schemaVersion: 1,
    general: { appearance: "auto", interfaceLanguage: "en-US", showStatusOverlay: true },
    dictation: { shortcut: { accelerator }, language: "auto", inputDeviceId: null, activeModelId: null },
    text: { customVocabulary: [] },
  };
  return { status_hud_state: () => state, get_settings: () => settings };
}

let browser;

before(async () => {
  browser = await openDistBrowser({ viewport: { width: 260, height: 68 } });
});

after(() => browser?.close());

const openHud = (state, accelerator = null) =>
  openPageOverFake(browser, {
    label: "status-hud",
    query: "?window=status-hud",
    commands: hudCommands,
    arg: { state, accelerator },
    ready: "[role=status]",
  });

// The pill as a person sees it: its texts, its indicator, where it sits and its colour.
const pill = (page) =>
  page.evaluate(() => {
    const element = document.querySelector("[role=status]");
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const visible = (selector) =>
      [...element.querySelectorAll(selector)].filter((e) => e.getBoundingClientRect().height > 0).length;
    return {
      name: element.getAttribute("aria-label"),
      text: element.innerText.split("\n").filter(Boolean),
      bars: visible("[data-indicator=wave] > span"),
      dots: visible("[data-indicator=dots] > span"),
      background: style.backgroundColor,
      radius: style.borderTopLeftRadius,
      centred: Math.abs(box.left + box.width / 2 - 130) <= 1 && Math.abs(box.top + box.height / 2 - 34) <= 1,
      fits: box.left >= 0 && box.top >= 0 && box.right <= 260 && box.bottom <= 68,
      singleLines: [...element.querySelectorAll("div.flex-col > span")].every(
        (span) => span.getBoundingClientRect().height < 20),
    };
  });

test("the listening pill: seven bars and how to stop, in a transparent window", async () => {
  const page = await openHud("listening", "Control+Command+D");
  assert.deepEqual(await pill(page), {
    name: "Listening…",
    text: ["Listening…", "Ctrl+Super+D to stop"],
    bars: 7,
    dots: 0,
    background: "rgba(29, 29, 31, 0.94)",
    radius: "22px",
    centred: true,
    fits: true,
    singleLines: true,
  });
  // The corners of the window are see-through; the pill's middle is not.
  const [corner, otherCorner, middle] = await alphas(page, [[1, 1], [258, 66], [130, 34]]);
  assert.equal(corner, 0);
  assert.equal(otherCorner, 0);
  assert.ok(middle >= 235, `pill alpha ${middle}`);
  await page.screenshot({ path: join(artifacts, "hud-listening.png"), omitBackground: true });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the transcribing pill, and back to listening on the next event", async () => {
  const page = await openHud(null);
  assert.deepEqual((await pill(page)).text, ["Listening…", "Alt+Space to stop"]);
  await page.evaluate(() => window.__fake.emit("status-hud://state", "transcribing"));
  await page.waitForFunction(() => document.querySelector("[role=status]").getAttribute("aria-label") === "Transcribing…");
  const transcribing = await pill(page);
  assert.deepEqual(
    { text: transcribing.text, bars: transcribing.bars, dots: transcribing.dots, centred: transcribing.centred, fits: transcribing.fits },
    { text: ["Transcribing…", "On-device · Local model"], bars: 0, dots: 3, centred: true, fits: true },
  );
  assert.equal((await alphas(page, [[1, 1]]))[0], 0);
  await page.screenshot({ path: join(artifacts, "hud-transcribing.png"), omitBackground: true });

  await page.evaluate(() => window.__fake.emit("status-hud://state", "listening"));
  await page.waitForFunction(() => document.querySelectorAll("[data-indicator=wave] > span").length === 7);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a primary press on the pill drags the window, a right press does not", async () => {
  const page = await openHud("listening");
  await page.mouse.move(130, 34);
  await page.mouse.down({ button: "right" });
  await page.mouse.up({ button: "right" });
  assert.equal(await page.evaluate(() => window.__fake.drags), 0);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.__fake.drags), 1);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("[role=status]")).cursor), "move");
  await page.close();
});
