import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Every test starts with an empty page, no bridge and nothing an earlier page kept for its
// window. Files of plain logic run without a page.
afterEach(() => {
  cleanup();
  if (typeof window !== "undefined") {
    delete window.__VORMEL__;
    window.localStorage.clear();
  }
});
