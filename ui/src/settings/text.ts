import { useCallback } from "react";
import { useI18n } from "../i18n/I18nProvider";
import type { TranslateParams } from "../i18n/translate";

/** `translate` in the page's language; a key missing from both tables shows as itself. */
export function useText(): (key: string, params?: TranslateParams) => string {
  const { t } = useI18n();
  return useCallback((key, params) => t(key, params) ?? key, [t]);
}
