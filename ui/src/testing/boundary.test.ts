// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const src = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const testing = join(src, "testing");

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return path === testing ? [] : sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Relative module paths a source imports or re-exports, static or dynamic.
function importsOf(text: string): string[] {
  return [...text.matchAll(/(?:from|import)\s*\(?\s*["'](\.[^"']*)["']/g)].map((match) => match[1]);
}

describe("test support", () => {
  it("finds an import of the test folder", () => {
    expect(importsOf('import { a } from "../testing/x";\nconst b = await import("./y");')).toEqual(["../testing/x", "./y"]);
  });

  it("is imported by no source the page is built from", () => {
    const offenders = sources(src).flatMap((file) =>
      importsOf(readFileSync(file, "utf8"))
        .filter((spec) => resolve(dirname(file), spec).startsWith(testing + "/"))
        .map((spec) => `${relative(src, file)} imports ${spec}`),
    );
    expect(sources(src).length).toBeGreaterThan(10);
    expect(offenders).toEqual([]);
  });
});
