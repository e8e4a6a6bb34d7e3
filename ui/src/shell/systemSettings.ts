import { openUrl } from "../bridge";

export type PrivacyPane = "Privacy_Microphone" | "Privacy_Accessibility";

const SECURITY_PANE = "x-apple.systempreferences:com.apple.preference.security";

/** Opens a privacy pane of the system settings; a failure is written to the console only. */
export async function openSystemSettingsPane(anchor: PrivacyPane): Promise<void> {
  try {
    await openUrl(`${SECURITY_PANE}?${anchor}`);
  } catch (error) {
    console.error(`Failed to open System Settings pane "${anchor}":`, error);
  }
}
