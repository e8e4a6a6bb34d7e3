// The built page (dist/) served on loopback as the page protocol serves it: every unknown path
// gets the page itself, and nothing outside dist/ is ever read.
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

const MIME = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2" };

export function distServer(dist) {
  return createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    let file = normalize(join(dist, path === "/" ? "index.html" : path));
    try {
      if (!file.startsWith(dist) || !statSync(file).isFile()) file = join(dist, "index.html");
    } catch {
      file = join(dist, "index.html");
    }
    response.writeHead(200, { "Content-Type": MIME[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
}
