import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Every test starts with an empty page and no bridge.
afterEach(() => {
  cleanup();
  delete window.__VORMEL__;
});
