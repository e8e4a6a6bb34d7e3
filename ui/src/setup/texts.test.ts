// @vitest-environment node
import { describe, expect, it } from "vitest";
import { enUS } from "../i18n/en-US";
import { es } from "../i18n/es";

// Words that belong to another desktop, not to this one.
const FOREIGN = /\bMac\b|macOS|System Settings|System Preferences|Ajustes del Sistema|\bDock\b|⌘|⌥|⌃/;

describe("the setup assistant's texts", () => {
  it.each([
    ["en-US", enUS],
    ["es", es],
  ] as const)("speak of this desktop in %s", (_, table) => {
    const foreign = Object.entries(table).filter(([key, text]) => key.startsWith("onboarding.") && FOREIGN.test(text));
    expect(foreign).toEqual([]);
  });
});
