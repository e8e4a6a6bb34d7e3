// @vitest-environment node
import { describe, expect, it } from "vitest";
import { chooseScreen } from "./Root";

describe("chooseScreen", () => {
  it.each([
    ["", "main", "main"],
    ["", "settings", "settings"],
    ["", "status-hud", "status-hud"],
    ["?window=status-hud", "main", "status-hud"],
    ["?window=status-hud", "settings", "status-hud"],
    ["?settingsTab=about", "settings", "settings"],
    ["?window=settings", "main", "main"],
    ["?window=STATUS-HUD", "main", "main"],
    ["", "", "main"],
    ["", "other", "main"],
  ])("query %j in window %j shows %s", (search, label, screen) => {
    expect(chooseScreen(search, label)).toBe(screen);
  });
});
