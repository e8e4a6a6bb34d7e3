import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { startSettings } from "../shell/initialSettings";
import { onSettingsChanged, type Settings } from "../shell/settings";
import { normalizeLocale, translate, type Locale, type TranslateParams } from "./translate";

export interface I18nValue {
  locale: Locale;
  t: (key: string, params?: TranslateParams) => string | undefined;
}

const I18nContext = createContext<I18nValue | null>(null);

// The html element names the language its text is in, for assistive technology.
const DOCUMENT_LANG: Readonly<Record<Locale, string>> = { "en-US": "en", es: "es" };

function localeOf(settings: Settings | null | undefined): Locale {
  return normalizeLocale(settings?.general?.interfaceLanguage);
}

export interface I18nProviderProps {
  children?: ReactNode;
  initialLocale?: string;
  /** Take the locale from the settings and follow every window's changes (default true). */
  followSettings?: boolean;
}

export function I18nProvider({ children, initialLocale = "en-US", followSettings = true }: I18nProviderProps) {
  const [locale, setLocale] = useState<Locale>(() => normalizeLocale(initialLocale));

  useEffect(() => {
    if (!followSettings) return;
    let alive = true;
    // Once a change has arrived, a slower first reply can only be older: it is dropped.
    let changed = false;
    let unlisten: (() => void) | undefined;
    startSettings("language").then(
      (settings) => {
        if (alive && !changed) setLocale(localeOf(settings));
      },
      () => {
        if (alive && !changed) setLocale("en-US");
      },
    );
    onSettingsChanged(
      (settings) => {
        if (!alive) return;
        changed = true;
        setLocale(localeOf(settings));
      },
      { includeOwn: true },
    ).then(
      (stop) => {
        if (alive) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.warn("Failed to follow interface language changes:", error),
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [followSettings]);

  useEffect(() => {
    document.documentElement.lang = DOCUMENT_LANG[locale];
  }, [locale]);

  const value = useMemo<I18nValue>(
    () => ({ locale, t: (key, params) => translate(locale, key, params) }),
    [locale],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within an I18nProvider");
  return value;
}
