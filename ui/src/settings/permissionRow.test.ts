// @vitest-environment node
import { describe, expect, it } from "vitest";
import { permissionRow, toPermissionStatus, type PermissionKind, type PermissionStatus } from "./permissionRow";

type Case = [PermissionKind, PermissionStatus | undefined, string, string, string, [string, string] | null];
const P = "settings.permissions.";

// Every kind with every status, and with no reading yet.
const CASES: Case[] = [
  ["microphone", undefined, "common.checking", `${P}checkingDetail`, "muted", null],
  ["microphone", "granted", `${P}allowed`, `${P}microphoneAllowedDetail`, "success", null],
  ["microphone", "notDetermined", `${P}notRequested`, `${P}microphoneNotRequestedDetail`, "attention", ["common.enable", "requestMicrophone"]],
  ["microphone", "denied", `${P}denied`, `${P}microphoneDeniedDetail`, "danger", null],
  ["microphone", "restricted", `${P}restricted`, `${P}microphoneRestrictedDetail`, "danger", null],
  ["microphone", "unsupported", "common.unavailable", `${P}microphoneUnsupportedDetail`, "muted", null],
  ["accessibility", undefined, "common.checking", `${P}checkingDetail`, "muted", null],
  ["accessibility", "granted", `${P}allowed`, `${P}accessibilityAllowedDetail`, "success", null],
  ...(["notDetermined", "denied", "restricted"] as const).map(
    (status): Case => ["accessibility", status, `${P}needsAccess`, `${P}accessibilityNeedsDetail`, "attention", null],
  ),
  ["accessibility", "unsupported", "common.unavailable", `${P}accessibilityUnsupportedDetail`, "muted", null],
];

describe("permissionRow", () => {
  it.each(CASES)("%s %s", (kind, status, badge, detail, tone, action) => {
    const view = permissionRow(kind, status);
    expect(view).toEqual({
      badge,
      detail,
      tone,
      ...(action ? { action: { label: action[0], kind: action[1] } } : {}),
    });
  });

  it.each([
    ["granted", "granted"],
    ["notDetermined", "notDetermined"],
    ["authorized", "unsupported"],
    [null, "unsupported"],
    [{ status: "granted" }, "unsupported"],
  ])("reads the reply %j as %s", (reply, status) => {
    expect(toPermissionStatus(reply)).toBe(status);
  });
});
