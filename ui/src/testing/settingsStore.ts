import type { Settings } from "../shell/settings";
import { settingsWith, type FakeBridge } from "./fakeBridge";

/**
 * A stand-in for the settings store behind `get_settings` and `update_settings`: patches are
 * merged one level deep into the sections, and `refuse` makes the next updates fail with a text.
 */
export class FakeSettingsStore {
  settings: Settings;
  refuse: string | null = null;
  readonly patches: unknown[] = [];

  constructor(bridge: FakeBridge, initial: object = settingsWith()) {
    this.settings = structuredClone(initial) as Settings;
    bridge.command("get_settings", () => structuredClone(this.settings));
    bridge.command("update_settings", (args) => {
      const patch = (args as { patch: Record<string, Record<string, unknown>> }).patch;
      this.patches.push(patch);
      if (this.refuse !== null) throw this.refuse;
      const next = structuredClone(this.settings) as unknown as Record<string, Record<string, unknown>>;
      for (const [section, leaves] of Object.entries(patch)) next[section] = { ...next[section], ...leaves };
      this.settings = next as unknown as Settings;
      return structuredClone(this.settings);
    });
  }
}

/** A promise whose settling the test decides. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
