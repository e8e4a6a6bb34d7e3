import { useEffect, useState } from "react";
import { invoke } from "../bridge";

/**
 * In a Wayland session, the command a key binding of the desktop runs to start and stop
 * dictation from any window; null elsewhere, and while the native side has not said.
 */
export function useSessionToggleCommand(): string | null {
  const [command, setCommand] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    invoke<unknown>("session_toggle_command").then(
      (value) => {
        if (alive) setCommand(typeof value === "string" ? value : null);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return command;
}
