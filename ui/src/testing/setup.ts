import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Every test starts with an empty page and no bridge. Files of plain logic run without a page.
afterEach(() => {
  cleanup();
  if (typeof window !== "undefined") delete window.__VORMEL__;
});
