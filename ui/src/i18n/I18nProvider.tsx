import { createContext, useContext, useEffect, useMemo, type ReactNode } from "react";
import { useFollowed } from "../hooks";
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
  const locale = useFollowed<Locale>(() => normalizeLocale(initialLocale), {
    enabled: followSettings,
    first: () => startSettings("language").then(localeOf, () => "en-US"),
    follow: (deliver) => onSettingsChanged((settings) => deliver(localeOf(settings)), { includeOwn: true }),
    failure: "Failed to follow interface language changes:",
  });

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
