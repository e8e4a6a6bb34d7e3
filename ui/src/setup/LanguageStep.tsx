import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { useI18n } from "../i18n/I18nProvider";
import type { Settings } from "../shell/settings";
import { useAlive } from "../hooks";
import { Icon } from "./icons";
import { SidebarStep } from "./layouts";

const LANGUAGE_STEP = 6;

// Shown by their English names in every interface language.
export const SPOKEN_LANGUAGES: ReadonlyArray<readonly [code: string, name: string]> = [
  ["bg", "Bulgarian"],
  ["hr", "Croatian"],
  ["cs", "Czech"],
  ["da", "Danish"],
  ["nl", "Dutch"],
  ["en", "English"],
  ["et", "Estonian"],
  ["fi", "Finnish"],
  ["fr", "French"],
  ["de", "German"],
  ["el", "Greek"],
  ["hu", "Hungarian"],
  ["it", "Italian"],
  ["lv", "Latvian"],
  ["lt", "Lithuanian"],
  ["mt", "Maltese"],
  ["pl", "Polish"],
  ["pt", "Portuguese"],
  ["ro", "Romanian"],
  ["ru", "Russian"],
  ["sk", "Slovak"],
  ["sl", "Slovenian"],
  ["es", "Spanish"],
  ["sv", "Swedish"],
  ["uk", "Ukrainian"],
];

const AUTO = "auto";
const isKnown = (value: unknown): value is string =>
  value === AUTO || SPOKEN_LANGUAGES.some(([code]) => code === value);

export function LanguageStep() {
  const { t } = useI18n();
  const alive = useAlive();
  const [selection, setSelection] = useState(AUTO);
  const userChanged = useRef(false);
  const continueRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    continueRef.current?.focus();
    invoke<Settings>("get_settings").then(
      (settings) => {
        if (!alive.current || userChanged.current) return;
        const stored = settings?.dictation?.language;
        setSelection(isKnown(stored) ? stored : AUTO);
      },
      () => {},
    );
  }, [alive]);

  const select = (code: string) => {
    userChanged.current = true;
    setSelection(code);
    invoke("update_settings", { patch: { dictation: { language: code } } }).catch(() => {});
  };

  const auto = selection === AUTO;
  return (
    <SidebarStep
      id={LANGUAGE_STEP}
      title={t("onboarding.language.title") ?? ""}
      body={t("onboarding.language.body") ?? ""}
      continueRef={continueRef}
    >
      <button
        type="button"
        aria-pressed={auto}
        onClick={() => select(AUTO)}
        className={`flex w-full items-center gap-4 rounded-[10px] border p-4 text-left ${auto ? "border-selected-border bg-selected" : "border-hairline-soft bg-card"}`}
      >
        <span className="flex size-10 items-center justify-center rounded-xl bg-accent-tint text-accent">
          <Icon name="globe" className="size-5" />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block text-[14px] font-semibold">{t("onboarding.language.autoTitle")}</span>
          <span className="block text-[12px] text-ink-3">{t("onboarding.language.autoSub")}</span>
        </span>
        {auto && <Icon name="check" className="size-5 text-accent" />}
      </button>
      <label htmlFor="spoken-language" className="mt-5 block text-[12px] text-ink-3">
        {t("onboarding.language.specificLabel")}
      </label>
      <select
        id="spoken-language"
        value={auto ? "" : selection}
        onChange={(event) => select(event.target.value)}
        className="mt-2 w-full rounded-lg border border-hairline bg-surface px-3 py-2 text-[13px] text-ink"
      >
        <option value="" disabled>
          {t("onboarding.language.selectPlaceholder")}
        </option>
        {SPOKEN_LANGUAGES.map(([code, name]) => (
          <option key={code} value={code}>
            {name}
          </option>
        ))}
      </select>
      <p className="mt-2 text-[12px] text-ink-3">{t("onboarding.language.supported")}</p>
    </SidebarStep>
  );
}
