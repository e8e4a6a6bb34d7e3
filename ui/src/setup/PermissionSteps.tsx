import { useCallback, useState } from "react";
import { invoke } from "../bridge";
import { Button } from "../components/Button";
import { useI18n } from "../i18n/I18nProvider";
import { usePollStatus } from "../shell/pollStatus";
import { useAlive, useFocusWhen } from "../hooks";
import { Icon, type IconName } from "./icons";
import { SidebarStep } from "./layouts";
import { useNavigation } from "./navigation";
import { ACCESSIBILITY_STEP, MICROPHONE_STEP } from "./steps";

export type CardStatus = "idle" | "requesting" | "granted" | "blocked";

export interface PermissionStepCardProps {
  icon: IconName;
  title: string;
  status: CardStatus;
  statusLine: string;
  onEnable: () => void;
}

/**
 * One permission's row. There is no system settings pane to send the user to on this desktop:
 * a blocked permission offers no button, its status line says what to do.
 */
export function PermissionStepCard({ icon, title, status, statusLine, onEnable }: PermissionStepCardProps) {
  const { t } = useI18n();
  const granted = status === "granted";
  return (
    <div className="flex items-center gap-4 rounded-[10px] border border-hairline-soft bg-card p-4">
      <span
        className={`flex size-12 shrink-0 items-center justify-center rounded-xl ${granted ? "bg-success/15 text-success-ink" : "bg-accent-tint text-accent"}`}
      >
        <Icon name={granted ? "check" : icon} className="size-6" />
      </span>
      <div className="min-w-0 flex-1 text-left">
        <p className="text-[14px] font-semibold">{title}</p>
        <p role="status" className={`text-[12px] ${granted ? "text-success-ink" : "text-ink-3"}`}>
          {statusLine}
        </p>
      </div>
      {granted ? (
        <span className="flex size-7 items-center justify-center rounded-full bg-success text-white">
          <Icon name="check" className="size-4" />
        </span>
      ) : status === "blocked" ? null : (
        <Button disabled={status === "requesting"} onClick={onEnable}>
          {t("common.enable")}
        </Button>
      )}
    </div>
  );
}

type Reading = string | undefined;

function microphoneCard(reading: Reading, requesting: boolean): CardStatus {
  if (requesting) return "requesting";
  if (reading === undefined || reading === "notDetermined") return "idle";
  if (reading === "granted") return "granted";
  return "blocked";
}

const MICROPHONE_LINES: Readonly<Record<CardStatus, string>> = {
  granted: "onboarding.permission.enabled",
  blocked: "onboarding.permission.accessDenied",
  requesting: "onboarding.permission.requesting",
  idle: "onboarding.permission.notYetEnabled",
};

// Nobody refused anything when there is no sound server or no input source: say what is missing.
function microphoneLine(status: CardStatus, reading: Reading): string {
  return status === "blocked" && reading === "unsupported" ? "onboarding.microphone.unavailable" : MICROPHONE_LINES[status];
}

export function MicrophoneStep() {
  const { t } = useI18n();
  const navigation = useNavigation();
  const alive = useAlive();
  const [reading, setReading] = useState<Reading>(() =>
    navigation.isCompleted(MICROPHONE_STEP) ? "granted" : undefined,
  );
  const [requesting, setRequesting] = useState(false);
  const { complete } = navigation;

  const take = useCallback(
    (status: unknown) => {
      if (!alive.current) return;
      const value = typeof status === "string" ? status : "unsupported";
      setReading(value);
      if (value === "granted") complete(MICROPHONE_STEP);
    },
    [alive, complete],
  );
  const read = useCallback(() => {
    invoke("microphone_status").then(take, () => take("unsupported"));
  }, [take]);
  usePollStatus(read);

  const request = () => {
    setRequesting(true);
    invoke("request_microphone")
      .then(take, () => take("unsupported"))
      .finally(() => alive.current && setRequesting(false));
  };

  const status = microphoneCard(reading, requesting);
  const continueRef = useFocusWhen<HTMLButtonElement>(status === "granted");
  return (
    <SidebarStep
      id={MICROPHONE_STEP}
      title={t("onboarding.microphone.title") ?? ""}
      body={t("onboarding.microphone.body") ?? ""}
      continueEnabled={status === "granted"}
      continueRef={continueRef}
    >
      <PermissionStepCard
        icon="microphone"
        title={t("onboarding.microphone.rowTitle") ?? ""}
        status={status}
        statusLine={t(microphoneLine(status, reading)) ?? ""}
        onEnable={request}
      />
    </SidebarStep>
  );
}

function accessibilityCard(reading: Reading, requested: boolean, requesting: boolean): CardStatus {
  if (requesting) return "requesting";
  if (reading === undefined) return "idle";
  if (reading === "granted") return "granted";
  return requested ? "blocked" : "idle";
}

const ACCESSIBILITY_LINES: Readonly<Record<CardStatus, string>> = {
  granted: "onboarding.permission.enabled",
  blocked: "onboarding.accessibility.blocked",
  requesting: "onboarding.permission.requesting",
  idle: "onboarding.permission.notYetEnabled",
};

export function AccessibilityStep() {
  const { t } = useI18n();
  const navigation = useNavigation();
  const alive = useAlive();
  const [reading, setReading] = useState<Reading>(() =>
    navigation.isCompleted(ACCESSIBILITY_STEP) ? "granted" : undefined,
  );
  const [requested, setRequested] = useState(false);
  const [requesting, setRequesting] = useState(false);
  const { complete } = navigation;

  const take = useCallback(
    (status: unknown) => {
      if (!alive.current) return;
      const value = typeof status === "string" ? status : "notDetermined";
      setReading(value);
      if (value === "granted") complete(ACCESSIBILITY_STEP);
    },
    [alive, complete],
  );
  const read = useCallback(() => {
    invoke("accessibility_status").then(take, () => take("notDetermined"));
  }, [take]);
  // Polls until the session can type for us: the user may fix it while this step is open.
  usePollStatus(read, { pollWhile: reading !== "granted" && reading !== "unsupported", intervalMs: 1000 });

  const request = () => {
    setRequesting(true);
    invoke("request_accessibility")
      .then(
        (status) => {
          if (!alive.current) return;
          setRequested(true);
          take(status);
        },
        () => take("notDetermined"),
      )
      .finally(() => alive.current && setRequesting(false));
  };

  const status = accessibilityCard(reading, requested, requesting);
  const continueRef = useFocusWhen<HTMLButtonElement>(status === "granted");
  return (
    <SidebarStep
      id={ACCESSIBILITY_STEP}
      title={t("onboarding.accessibility.title") ?? ""}
      body={t("onboarding.accessibility.body") ?? ""}
      continueEnabled={status === "granted"}
      continueRef={continueRef}
    >
      <PermissionStepCard
        icon="accessibility"
        title={t("onboarding.accessibility.rowTitle") ?? ""}
        status={status}
        statusLine={t(ACCESSIBILITY_LINES[status]) ?? ""}
        onEnable={request}
      />
    </SidebarStep>
  );
}
