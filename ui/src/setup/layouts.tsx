import type { ReactNode, RefObject } from "react";
import { AppGlyph } from "../components/AppGlyph";
import { Button } from "../components/Button";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "./icons";
import { useNavigation } from "./navigation";
import { STEP_TOTAL, STEPS, type StepStatus } from "./steps";

export function HeroLayout({ children }: { children: ReactNode }) {
  return (
    <main className="flex h-full flex-col items-center justify-center bg-surface px-12 text-center">{children}</main>
  );
}

function StatusMark({ status }: { status: StepStatus }) {
  if (status === "done")
    return (
      <span className="flex size-5 shrink-0 items-center justify-center rounded-full bg-success text-white">
        <Icon name="check" className="size-3" />
      </span>
    );
  if (status === "active")
    return (
      <span className="flex size-5 shrink-0 items-center justify-center rounded-full bg-accent">
        <span className="size-1.5 rounded-full bg-white" />
      </span>
    );
  return <span className="size-5 shrink-0 rounded-full border-2 border-ink-4" />;
}

const TITLE_INK: Readonly<Record<StepStatus, string>> = {
  active: "font-semibold text-ink",
  done: "text-ink-2",
  upcoming: "text-ink-3",
};

function Sidebar() {
  const { t } = useI18n();
  const navigation = useNavigation();
  return (
    <nav aria-label={t("onboarding.sidebar.setupAssistant")} className="flex w-[232px] shrink-0 flex-col bg-sidebar px-4 pt-11">
      <div className="mb-6 flex items-center gap-3 px-2">
        <span className="bg-accent-gradient flex size-9 items-center justify-center rounded-[10px] text-white">
          <AppGlyph className="size-4" />
        </span>
        <span className="flex flex-col text-left">
          <span className="text-[15px] font-semibold">Vormel</span>
          <span className="text-[12px] text-ink-3">{t("onboarding.sidebar.setupAssistant")}</span>
        </span>
      </div>
      <ol className="flex flex-col gap-1">
        {STEPS.map((step) => {
          const status = navigation.status(step.id);
          return (
            <li
              key={step.id}
              data-status={status}
              aria-current={status === "active" ? "step" : undefined}
              className={`flex items-center gap-3 rounded-lg px-2 py-1.5 ${status === "active" ? "bg-selected" : ""}`}
            >
              <StatusMark status={status} />
              <span className={`text-[13px] ${TITLE_INK[status]}`}>{t(step.titleKey)}</span>
            </li>
          );
        })}
      </ol>
    </nav>
  );
}

export interface SidebarStepProps {
  id: number;
  title: string;
  body: string;
  continueEnabled?: boolean;
  continueRef?: RefObject<HTMLButtonElement | null>;
  children?: ReactNode;
}

/** A sidebar step: counter, title, body, the step's content and the Back / Continue row. */
export function SidebarStep({ id, title, body, continueEnabled = true, continueRef, children }: SidebarStepProps) {
  const { t } = useI18n();
  const navigation = useNavigation();
  return (
    <div className="flex h-full bg-surface">
      <Sidebar />
      <main className="flex min-w-0 flex-1 flex-col px-10 pt-[52px] pb-10">
        <p className="font-mono text-[11px] tracking-widest text-ink-3 uppercase">
          {t("onboarding.stepCounter", { step: id, total: STEP_TOTAL })}
        </p>
        <h1 className="mt-2 text-[24px] font-semibold">{title}</h1>
        <p className="mt-2 text-[14px] text-ink-2">{body}</p>
        <div className="mt-7 flex min-h-0 flex-1 flex-col">{children}</div>
        <div className="flex items-center justify-between pt-4">
          <Button variant="ghost" onClick={navigation.back}>
            {t("common.back")}
          </Button>
          <Button ref={continueRef} disabled={!continueEnabled} onClick={navigation.next}>
            {t("common.continue")}
          </Button>
        </div>
      </main>
    </div>
  );
}

export function PrivateLine() {
  const { t } = useI18n();
  return (
    <p className="mt-8 flex items-center justify-center gap-1.5 text-[12px] text-ink-3">
      <Icon name="lock" className="size-3.5" />
      {t("onboarding.privateLine")}
    </p>
  );
}
