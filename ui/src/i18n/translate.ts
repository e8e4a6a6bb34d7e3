import { enUS } from "./en-US";
import { es } from "./es";

export type Locale = "en-US" | "es";
export type TranslateParams = Readonly<Record<string, unknown>>;

export const DEFAULT_LOCALE: Locale = "en-US";

const TABLES: Readonly<Record<Locale, Readonly<Record<string, string>>>> = {
  "en-US": enUS,
  es,
};

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** "es" and "en-US" stay; anything else is "en-US". */
export function normalizeLocale(value: unknown): Locale {
  return value === "es" || value === "en-US" ? value : DEFAULT_LOCALE;
}

// Own keys only: "constructor" or "__proto__" are not texts.
function lookup(table: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

/**
 * The text of `key` in `locale` (falling back to English) with every `{name}` replaced by the
 * parameter of that name; a missing or null parameter leaves nothing in its place. A key that
 * neither table has gives undefined, so the caller's own fallback applies.
 */
export function translate(locale: unknown, key: string, params?: TranslateParams): string | undefined {
  const text = lookup(TABLES[normalizeLocale(locale)], key) ?? lookup(TABLES[DEFAULT_LOCALE], key);
  if (text === undefined) return undefined;
  return text.replace(PLACEHOLDER, (_, name: string) => {
    const value = params && Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? "" : String(value);
  });
}
