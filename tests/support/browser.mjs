// Debian's headless chromium for the page tests, driven by playwright-core from ui/, in a fresh
// profile and looking at one loopback server: every request to another origin is refused. The
// built page is served from dist/ and opened over a fake of the framework's page object.
import { mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distServer } from "./dist_server.mjs";

export const source = process.env.VORMEL_SOURCE_DIR ?? new URL("../..", import.meta.url).pathname;
export const dist = process.env.VORMEL_DIST_DIR ?? join(source, "dist");
const { chromium } = createRequire(join(source, "ui", "package.json"))("playwright-core");

// Nothing of chromium's own traffic: no updates, sync, QUIC or first-run pages.
const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Starts `server` on 127.0.0.1 and chromium with pages of `viewport` (chromium's default when
// not given). `offHost` lists the refused requests; close() ends both and removes the profile.
export async function openBrowser({ server, viewport }) {
  await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const userDataDir = mkdtempSync(join(tmpdir(), "vormel-chromium-"));
  const offHost = [];
  const close = async (context) => {
    await context?.close();
    server.close();
    rmSync(userDataDir, { recursive: true, force: true });
  };
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      ...(viewport ? { viewport } : {}),
      args: ARGS,
    });
    await context.route(
      (url) => url.origin !== origin,
      (route) => {
        offHost.push(route.request().url());
        return route.abort();
      },
    );
  } catch (error) {
    await close(context);
    throw error;
  }
  return { context, origin, offHost, close: () => close(context) };
}

// The built page on a loopback server (`seen` as distServer takes it) in chromium, as openBrowser.
export async function openDistBrowser({ viewport, seen } = {}) {
  statSync(join(dist, "index.html")); // a missing build fails here, not as a blank page
  return openBrowser({ server: distServer(dist, seen), viewport });
}

// The folder below the build tree that keeps a test's screenshots, made when missing.
export function artifactsDir(...names) {
  const dir = join(process.env.VORMEL_BINARY_DIR ?? tmpdir(), "test-artifacts", ...names);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Runs in the page before its script: the object the framework injects into a window labelled
// `label`. Commands are answered by what `commands(arg, fake)` returns, a reply cloned as the
// bridge's JSON would; `window.__fake` records the calls ({cmd, args}, and "close") and drags,
// emits events to the current subscribers and counts them.
function installFakeFramework(label, commands, arg) {
  const handlers = new Map();
  const subscribe = (event, handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    const own = (e) => handler(e);
    handlers.get(event).add(own);
    return Promise.resolve(() => handlers.get(event).delete(own));
  };
  const fake = {
    calls: [],
    drags: 0,
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
    },
    subscribers: (event) => handlers.get(event)?.size ?? 0,
  };
  window.__fake = fake;
  const answers = commands(arg, fake);
  window.__VORMEL__ = {
    invoke: async (cmd, args) => {
      fake.calls.push({ cmd, args });
      if (!Object.hasOwn(answers, cmd)) throw `unknown command ${cmd}`;
      return structuredClone(answers[cmd](args ?? {}));
    },
    listen: subscribe,
    window: {
      label,
      close: async () => void fake.calls.push({ cmd: "close" }),
      startDragging: async () => void fake.drags++,
      onFocusChanged: (handler) => subscribe("focus-changed", handler),
    },
    app: { getVersion: async () => "0.1.6" },
    opener: { openUrl: async () => {} },
  };
}

// A new page of `browser` at index.html + `query` over the fake framework. `commands` runs in the
// page, so it may use only its arguments: `arg` (JSON) and the fake. `ready` (a selector, or a
// function run in the page) is waited for, then the fonts. The page's errors, console errors
// included, collect in `page.errors`.
export async function openPageOverFake(
  { context, origin },
  { label = "main", query = "", commands, arg, colorScheme, ready },
) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
  if (colorScheme) await page.emulateMedia({ colorScheme });
  // Every page starts as a program just started: what an earlier page kept in the origin's storage
  // lives only as long as the program does (the program's web storage is in memory). A reload of
  // the same page keeps it, as a page built again inside the running program does.
  await page.addInitScript(() => {
    if (sessionStorage.getItem("vormel-test-page") === null) {
      localStorage.clear();
      sessionStorage.setItem("vormel-test-page", "1");
    }
  });
  await page.addInitScript(
    `(${installFakeFramework})(${JSON.stringify(label)}, ${commands}, ${JSON.stringify(arg) ?? "undefined"});`,
  );
  await page.goto(`${origin}/index.html${query}`);
  if (typeof ready === "string") await page.waitForSelector(ready);
  else if (ready) await page.waitForFunction(ready);
  await page.evaluate(() => document.fonts.ready);
  page.errors = errors;
  return page;
}

// The alpha of the pixels at `points` ([x, y]) of a screenshot taken without the browser's white
// behind the page.
export async function alphas(page, points) {
  const png = await page.screenshot({ omitBackground: true });
  return page.evaluate(async ([base64, at]) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context2d = canvas.getContext("2d");
    context2d.drawImage(image, 0, 0);
    return at.map(([x, y]) => context2d.getImageData(x, y, 1, 1).data[3]);
  }, [png.toString("base64"), points]);
}
