export type UpdateStatus =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; version: string | null }
  | { kind: "up-to-date" }
  | { kind: "not-configured" }
  | { kind: "installing" }
  | { kind: "error"; message: string };

/** The status after a reply of `check_for_updates`. */
export function statusFromCheck(reply: unknown): UpdateStatus {
  const check = (reply ?? {}) as { status?: unknown; availableVersion?: unknown };
  switch (check.status) {
    case "available": {
      const version = typeof check.availableVersion === "string" && check.availableVersion !== "";
      return { kind: "available", version: version ? (check.availableVersion as string) : null };
    }
    case "up-to-date":
      return { kind: "up-to-date" };
    case "not-configured":
      return { kind: "not-configured" };
    default:
      // A reply the page does not understand is not reported as success.
      return { kind: "error", message: `unexpected update check reply: ${JSON.stringify(reply)}` };
  }
}

/** The text of a rejection as the native side gave it. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
