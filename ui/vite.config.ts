import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The build writes dist/ at the repository root; the native build embeds it into the executable.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
  },
  test: {
    // A DOM costs a second or more of set-up per file: files that test plain logic say
    // `@vitest-environment node` instead.
    environment: "jsdom",
    // Worker threads start faster than forked processes; each file still gets its own jsdom.
    pool: "threads",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/testing/setup.ts"],
  },
});
