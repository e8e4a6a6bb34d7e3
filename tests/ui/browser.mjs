// Debian's headless chromium for the page tests, driven by playwright-core from ui/, in a fresh
// profile and looking at one loopback server: every request to another origin is refused.
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const source = process.env.VORMEL_SOURCE_DIR ?? new URL("../..", import.meta.url).pathname;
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
