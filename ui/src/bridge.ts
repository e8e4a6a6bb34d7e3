/**
 * The one module through which the page reaches the native side.
 *
 * Contract of the object that the native framework injects into every page, as
 * `window.__VORMEL__`, before any page script runs (an initialization script of the web view):
 *
 *   invoke(cmd: string, args?: object): Promise<unknown>
 *     Runs a command and settles with its reply. `cmd` is an application command name
 *     ("get_settings", "update_settings", ...) or a framework command key
 *     ("plugin:window|internal_toggle_maximize"), which the framework checks against the
 *     calling window's capabilities. `args` is a JSON object of named arguments
 *     ({patch: {...}}); omitted means no arguments. The promise resolves with the reply parsed
 *     from JSON (null for a command without a value) and rejects with the command's error:
 *     the error text (a string) for application commands, the framework's refusal text for a
 *     framework command the window may not call.
 *
 *   listen(event: string, handler: (e: {event: string, payload: unknown}) => void):
 *       Promise<() => void>
 *     Subscribes to an event emitted by the native side ("settings-changed", ...). The handler
 *     receives the event name and its payload parsed from JSON, once per emission, in emission
 *     order, on the page's script thread. Resolves, once the subscription is in place, with a
 *     function that removes it; calling that function again does nothing.
 *
 *   window: {
 *     label: string                      the label of the window showing this page ("main",
 *                                        "settings", "status-hud"), readable synchronously
 *     close(): Promise<void>             closes (for our windows: hides) this window
 *     startDragging(): Promise<void>     starts moving this window with the pointer that is down
 *     onFocusChanged(handler: (e: {event: string, payload: boolean}) => void):
 *         Promise<() => void>            calls the handler with true when this window gains
 *                                        the keyboard focus and false when it loses it;
 *                                        resolves to the unsubscribe function, as listen does
 *   }
 *
 *   app: { getVersion(): Promise<string> }          the application version ("0.1.6")
 *
 *   opener: { openUrl(url: string): Promise<void> } opens the URL with the system's handler;
 *                                                   rejects when the URL is outside the
 *                                                   opener's scopes for this window
 *
 * Every method may reject; nothing in this contract throws synchronously. The page never reads
 * `window.__VORMEL__` anywhere but here.
 */

export type BridgeEvent<T = unknown> = { event: string; payload: T };
export type Unlisten = () => void;

export interface VormelBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten>;
  window: {
    label: string;
    close(): Promise<void>;
    startDragging(): Promise<void>;
    onFocusChanged(handler: (e: BridgeEvent<boolean>) => void): Promise<Unlisten>;
  };
  app: { getVersion(): Promise<string> };
  opener: { openUrl(url: string): Promise<void> };
}

declare global {
  interface Window {
    __VORMEL__?: VormelBridge;
  }
}

// Read on every call, not once at load, so a page opened outside the application (or a test
// that installs a fresh fake) sees the object that is there now.
function native(): VormelBridge {
  const bridge = window.__VORMEL__;
  if (!bridge) throw new Error("The Vormel bridge is not available in this page");
  return bridge;
}

export async function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
  return (await native().invoke(cmd, args)) as T;
}

export async function listen<T = unknown>(
  event: string,
  handler: (e: BridgeEvent<T>) => void,
): Promise<Unlisten> {
  return native().listen(event, handler as (e: BridgeEvent) => void);
}

/** The label of this page's window, or "" when the page runs outside the application. */
export function currentWindowLabel(): string {
  return window.__VORMEL__?.window.label ?? "";
}

export async function closeWindow(): Promise<void> {
  return native().window.close();
}

export async function startDragging(): Promise<void> {
  return native().window.startDragging();
}

export async function toggleMaximize(): Promise<void> {
  await native().invoke("plugin:window|internal_toggle_maximize");
}

export async function onFocusChanged(
  handler: (e: BridgeEvent<boolean>) => void,
): Promise<Unlisten> {
  return native().window.onFocusChanged(handler);
}

export async function getVersion(): Promise<string> {
  return native().app.getVersion();
}

export async function openUrl(url: string): Promise<void> {
  return native().opener.openUrl(url);
}
