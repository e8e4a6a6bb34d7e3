import type { BridgeEvent, Unlisten, VormelBridge } from "../bridge";

type Handler = (e: BridgeEvent) => void;
type Command = (args: object | undefined) => unknown;

/**
 * An in-memory stand-in for the framework's page object: commands answer from handlers a test
 * sets, events reach the handlers subscribed at the time, and subscriptions can be held back
 * or refused to show late and failed subscriptions.
 */
export class FakeBridge {
  readonly calls: Array<{ cmd: string; args?: object }> = [];
  private readonly commands = new Map<string, Command>();
  private readonly handlers = new Map<string, Set<Handler>>();
  private readonly heldSubscriptions: Array<() => void> = [];
  holdSubscriptions = false;
  refuseFocusSubscription = false;

  constructor(readonly label = "main") {}

  /** Answers `cmd` with the handler's value; a thrown error or rejected promise rejects the call. */
  command(cmd: string, handler: Command): this {
    this.commands.set(cmd, handler);
    return this;
  }

  /** Delivers an event to every current subscriber. */
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
  }

  subscribers(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  /** Completes the subscriptions held back while `holdSubscriptions` was set. */
  releaseSubscriptions(): void {
    for (const release of this.heldSubscriptions.splice(0)) release();
  }

  private subscribe(event: string, handler: Handler): Promise<Unlisten> {
    const attach = (): Unlisten => {
      let set = this.handlers.get(event);
      if (!set) this.handlers.set(event, (set = new Set()));
      const own = (e: BridgeEvent) => handler(e);
      set.add(own);
      return () => void set.delete(own);
    };
    if (!this.holdSubscriptions) return Promise.resolve(attach());
    return new Promise((resolve) => this.heldSubscriptions.push(() => resolve(attach())));
  }

  asBridge(): VormelBridge {
    return {
      invoke: async (cmd, args) => {
        this.calls.push({ cmd, args });
        const handler = this.commands.get(cmd);
        if (!handler) throw `unknown command ${cmd}`;
        return handler(args);
      },
      listen: (event, handler) => this.subscribe(event, handler),
      window: {
        label: this.label,
        close: async () => void this.calls.push({ cmd: "close" }),
        startDragging: async () => void this.calls.push({ cmd: "startDragging" }),
        onFocusChanged: (handler) =>
          this.refuseFocusSubscription
            ? Promise.reject(new Error("focus events refused"))
            : this.subscribe("focus-changed", handler as Handler),
      },
      app: { getVersion: async () => "0.1.6" },
      opener: {
        openUrl: async (url) => {
          this.calls.push({ cmd: "openUrl", args: { url } });
          const handler = this.commands.get("openUrl");
          if (handler) await handler({ url });
        },
      },
    };
  }
}

/** Installs a fresh fake as the page's bridge and returns it. */
export function installFakeBridge(label = "main"): FakeBridge {
  const fake = new FakeBridge(label);
  window.__VORMEL__ = fake.asBridge();
  return fake;
}

/** A settings document with the defaults, changed by `general` where given. */
export function settingsWith(general: Record<string, unknown> = {}): object {
  return {
    schemaVersion: 1,
    general: {
      launchAtLogin: false,
      showInMenuBar: true,
      showInDock: false,
      showStatusOverlay: true,
      appearance: "auto",
      interfaceLanguage: "en-US",
      updateChannel: "stable",
      autoCheckUpdates: true,
      onboardingCompleted: false,
      ...general,
    },
    dictation: {
      shortcut: { accelerator: null },
      language: "auto",
      inputDeviceId: null,
      activeModelId: null,
    },
    text: {
      autoCapitalize: true,
      autoPunctuate: true,
      smartFormatting: true,
      removeFillers: false,
      profanityFilter: false,
      customVocabulary: [],
    },
  };
}
