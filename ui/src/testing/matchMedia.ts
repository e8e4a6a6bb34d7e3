/** A controllable "(prefers-color-scheme: dark)" for a page without a real one. */
export class FakeColorScheme {
  private listeners = new Set<(e: MediaQueryListEvent) => void>();
  constructor(public dark = false) {}

  install(): void {
    window.matchMedia = (query: string) => {
      const scheme = this;
      return {
        media: query,
        get matches() {
          return scheme.dark;
        },
        onchange: null,
        addEventListener: (_: string, listener: (e: MediaQueryListEvent) => void) => scheme.listeners.add(listener),
        removeEventListener: (_: string, listener: (e: MediaQueryListEvent) => void) =>
          scheme.listeners.delete(listener),
        addListener: () => {},
        removeListener: () => {},
        dispatchEvent: () => true,
      } as unknown as MediaQueryList;
    };
  }

  /** The system switches to dark (or light) and tells every listener. */
  set(dark: boolean): void {
    this.dark = dark;
    for (const listener of [...this.listeners]) listener({ matches: dark } as MediaQueryListEvent);
  }

  get listenerCount(): number {
    return this.listeners.size;
  }
}

export function removeMatchMedia(): void {
  delete (window as { matchMedia?: unknown }).matchMedia;
}
