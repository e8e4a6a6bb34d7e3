import { useCallback, useState } from "react";
import { invoke } from "../bridge";
import { Button } from "../components/Button";
import { shortcutUnavailable, useActiveShortcut } from "../shell/activeShortcut";
import { formatShortcut } from "../shell/formatShortcut";
import { useSessionToggleCommand } from "../shell/sessionToggle";
import { usePollStatus } from "../shell/pollStatus";
import type { Settings } from "../shell/settings";
import { Badge, KeyCap, Row, Section, SMALL_BUTTON } from "./parts";
import type { Tone } from "./permissionRow";
import { useAlive } from "../hooks";
import { useText } from "./text";

type Readiness = "checking" | "ready" | "missing";

const READINESS_TONE: Readonly<Record<Readiness, Tone>> = {
  ready: "success",
  missing: "attention",
  checking: "attention",
};

function openModelSetup(): void {
  invoke("open_model_setup").catch((error: unknown) => console.warn("Failed to open model setup:", error));
}

function openShortcutSetup(): void {
  invoke("open_shortcut_setup").catch((error: unknown) => console.warn("Failed to open shortcut setup:", error));
}

export function DictationPanel({ settings }: { settings: Settings }) {
  const text = useText();
  const alive = useAlive();
  const [readiness, setReadiness] = useState<Readiness>("checking");
  const active = useActiveShortcut();
  const toggleCommand = useSessionToggleCommand();

  const check = useCallback(() => {
    invoke<{ modelReady?: unknown }>("engine_status").then(
      (status) => alive.current && setReadiness(status?.modelReady === true ? "ready" : "missing"),
      () => alive.current && setReadiness("missing"),
    );
  }, [alive]);
  usePollStatus(check, { pollWhile: readiness !== "ready" });

  const dictation = settings.dictation;
  const language = dictation.language === "auto" ? text("settings.dictation.autoDetect") : String(dictation.language);
  const activeModel = typeof dictation.activeModelId === "string" && dictation.activeModelId !== "" ? dictation.activeModelId : null;
  const model = `settings.dictation.model.${readiness}.`;
  const modelDetail = readiness === "ready" && activeModel !== null ? activeModel : text(`${model}detail`);
  const managed = <Badge tone="muted">{text("settings.dictation.setupManaged")}</Badge>;
  const stored = dictation.shortcut?.accelerator;
  const accelerator = typeof stored === "string" ? stored : null;
  // The same truth as the tray, the status window and the setup assistant: keys that are not
  // the ones registered are not offered as the way to dictate.
  const unavailable = shortcutUnavailable(active, accelerator);
  const shortcut = formatShortcut(accelerator);

  return (
    <>
      <Section title={text("settings.dictation.shortcutGroup")}>
        <Row
          label={text("settings.dictation.activationShortcut")}
          sub={
            unavailable
              ? text("settings.dictation.shortcutUnavailableSub", { shortcut })
              : text("settings.dictation.activationShortcutSub")
          }
        >
          <KeyCap>{shortcut}</KeyCap>
          {unavailable ? (
            <>
              <Badge tone="danger">{text("common.unavailable")}</Badge>
              <Button variant="secondary" className={SMALL_BUTTON} onClick={openShortcutSetup}>
                {text("settings.dictation.chooseShortcut")}
              </Button>
            </>
          ) : (
            managed
          )}
        </Row>
        {toggleCommand && (
          <p data-testid="session-toggle" className="px-4 pb-3 text-[12px] text-ink-3">
            {text("settings.dictation.sessionToggleSub")}{" "}
            <code className="select-all font-mono text-ink-2">{toggleCommand}</code>
          </p>
        )}
      </Section>
      <Section title={text("settings.dictation.languageGroup")}>
        <Row label={text("settings.dictation.spokenLanguage")} sub={text("settings.dictation.spokenLanguageSub")}>
          <span className="text-[13px] text-ink-2">{language}</span>
          {managed}
        </Row>
      </Section>
      <Section title={text("settings.dictation.speechModels")}>
        <Row label={text("settings.dictation.speechModel")} sub={modelDetail}>
          <Badge tone={READINESS_TONE[readiness]}>{text(`${model}badge`)}</Badge>
          <Button variant="secondary" className={SMALL_BUTTON} onClick={openModelSetup}>
            {text(`${model}action`)}
          </Button>
        </Row>
        <Row label={text("settings.dictation.modelFiles")} sub={text("settings.dictation.modelFilesSub")}>
          <Button variant="secondary" className={SMALL_BUTTON} onClick={openModelSetup}>
            {text("settings.dictation.openModelSetup")}
          </Button>
        </Row>
      </Section>
    </>
  );
}
