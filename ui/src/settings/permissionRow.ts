export type PermissionKind = "microphone" | "accessibility";
export type PermissionStatus = "notDetermined" | "granted" | "denied" | "restricted" | "unsupported";
export type Tone = "success" | "attention" | "danger" | "muted";
// The only action left: this desktop has no settings pane to send the user to, so a row that
// the user cannot fix from here says what to do in its detail line instead of offering a button.
export type PermissionActionKind = "requestMicrophone";

/** What a permission row shows; the texts are keys of the text tables. */
export interface PermissionRow {
  badge: string;
  detail: string;
  tone: Tone;
  action?: { label: string; kind: PermissionActionKind };
}

const P = "settings.permissions.";

/** A reply that is not one of the known statuses counts as unsupported. */
export function toPermissionStatus(value: unknown): PermissionStatus {
  switch (value) {
    case "notDetermined":
    case "granted":
    case "denied":
    case "restricted":
      return value;
    default:
      return "unsupported";
  }
}

export function permissionRow(kind: PermissionKind, status: PermissionStatus | undefined): PermissionRow {
  if (status === undefined) return { badge: "common.checking", detail: `${P}checkingDetail`, tone: "muted" };
  if (status === "granted") return { badge: `${P}allowed`, detail: `${P}${kind}AllowedDetail`, tone: "success" };
  if (status === "unsupported") {
    return { badge: "common.unavailable", detail: `${P}${kind}UnsupportedDetail`, tone: "muted" };
  }
  if (kind === "accessibility") {
    return { badge: `${P}needsAccess`, detail: `${P}accessibilityNeedsDetail`, tone: "attention" };
  }
  switch (status) {
    case "notDetermined":
      return {
        badge: `${P}notRequested`,
        detail: `${P}microphoneNotRequestedDetail`,
        tone: "attention",
        action: { label: "common.enable", kind: "requestMicrophone" },
      };
    case "denied":
      return { badge: `${P}denied`, detail: `${P}microphoneDeniedDetail`, tone: "danger" };
    case "restricted":
      return { badge: `${P}restricted`, detail: `${P}microphoneRestrictedDetail`, tone: "danger" };
  }
}
