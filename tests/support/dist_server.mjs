// The built page (dist/) served on loopback as the framework's page protocol serves it: the exact
// path, then with ".html", then with "/index.html", else the page itself; nothing outside dist/
// is ever read. `seen` records every path asked for (`served`) and those only the page itself
// answered (`fallbacks`).
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

const MIME = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

function lookup(dist, pathname, seen) {
  seen.served.push(pathname);
  const relative = pathname === "/" ? "/index.html" : pathname;
  for (const candidate of [relative, `${relative}.html`, `${relative}/index.html`]) {
    const file = normalize(join(dist, candidate));
    if (!file.startsWith(join(dist, "/"))) break;
    try {
      if (statSync(file).isFile()) return file;
    } catch {}
  }
  seen.fallbacks.push(pathname);
  return join(dist, "index.html");
}

export function distServer(dist, seen = { served: [], fallbacks: [] }) {
  return createServer((request, response) => {
    const file = lookup(dist, new URL(request.url, "http://127.0.0.1").pathname, seen);
    response.writeHead(200, { "Content-Type": MIME[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
}
