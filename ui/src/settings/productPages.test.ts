// @vitest-environment node
import { describe, expect, it } from "vitest";
import { productPageUrl } from "./productPages";

describe("productPageUrl", () => {
  it.each([
    ["vormel.example", "https://vormel.example/changelog"],
    ["127.0.0.1:8443", "https://127.0.0.1:8443/changelog"],
    ["", null],
    ["evil.example/phish?x=", null],
    ["https://vormel.example", null],
    ["user@vormel.example", null],
    ["vormel.example#", null],
    ["-bad.example", null],
  ])("host %j gives %s", (host, url) => {
    expect(productPageUrl(host, "/changelog")).toBe(url);
  });
});
