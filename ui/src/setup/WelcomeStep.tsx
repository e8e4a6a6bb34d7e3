import { useEffect, useRef } from "react";
import { AppGlyph } from "../components/AppGlyph";
import { Button } from "../components/Button";
import { useI18n } from "../i18n/I18nProvider";
import { HeroLayout, PrivateLine } from "./layouts";
import { useNavigation } from "./navigation";

export function WelcomeStep() {
  const { t } = useI18n();
  const navigation = useNavigation();
  const start = useRef<HTMLButtonElement>(null);
  useEffect(() => start.current?.focus(), []);
  return (
    <HeroLayout>
      <span className="bg-accent-gradient flex size-[100px] items-center justify-center rounded-[24px] text-white">
        <AppGlyph className="size-11" />
      </span>
      <h1 className="mt-6 text-[28px] font-semibold">{t("onboarding.welcome.title")}</h1>
      <p className="mt-2 max-w-md text-[14px] text-ink-2">{t("onboarding.welcome.subtitle")}</p>
      <div className="mt-8 flex flex-col items-center gap-2">
        <Button ref={start} className="h-10 px-6" onClick={navigation.next}>
          {t("onboarding.welcome.getStarted")}
        </Button>
        <Button variant="ghost" onClick={navigation.skip}>
          {t("onboarding.welcome.skipSetup")}
        </Button>
      </div>
      <PrivateLine />
    </HeroLayout>
  );
}
