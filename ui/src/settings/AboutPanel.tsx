import { useEffect, useState } from "react";
import { getVersion, invoke, openUrl } from "../bridge";
import { Button } from "../components/Button";
import type { Settings } from "../shell/settings";
import { AudioBars } from "./icons";
import { Row, Section } from "./parts";
import { PRODUCT_HOST, productPageUrl } from "./productPages";
import { useAlive } from "../hooks";
import { useText } from "./text";
import { errorText, statusFromCheck, type UpdateStatus } from "./updateStatus";

function statusLine(status: UpdateStatus, text: ReturnType<typeof useText>): string {
  switch (status.kind) {
    case "idle":
      return "";
    case "checking":
      return text("settings.updater.checking");
    case "available":
      return text("settings.updater.available", {
        version: status.version ?? text("settings.updater.newerVersion"),
      });
    case "up-to-date":
      return text("settings.updater.upToDate");
    case "not-configured":
      return text("settings.updater.notConfigured");
    case "installing":
      return text("settings.updater.installing");
    case "error":
      return status.message;
  }
}

/**
 * The id of the speech model the engine finds installed, asked from the disk alone: the status
 * query goes to the network only for a model that is not there, so it is asked only once the
 * engine says one is ready. Null while unknown or when none is installed.
 */
function useInstalledModel(): string | null {
  const [id, setId] = useState<string | null>(null);
  useEffect(() => {
    let shown = true;
    invoke<{ modelReady?: unknown }>("engine_status")
      .then((engine) => (engine?.modelReady === true ? invoke<{ state?: unknown; id?: unknown }>("model_status") : null))
      .then(
        (model) => {
          if (shown && model?.state === "present" && typeof model.id === "string" && model.id !== "") setId(model.id);
        },
        () => {},
      );
    return () => {
      shown = false;
    };
  }, []);
  return id;
}

export function AboutPanel({ settings, productHost = PRODUCT_HOST }: { settings: Settings; productHost?: string }) {
  const text = useText();
  const alive = useAlive();
  const [version, setVersion] = useState("");
  const [status, setStatus] = useState<UpdateStatus>({ kind: "idle" });
  const installed = useInstalledModel();

  useEffect(() => {
    let shown = true;
    getVersion().then(
      (answer) => shown && typeof answer === "string" && setVersion(answer),
      (error: unknown) => console.warn("Failed to read the application version:", error),
    );
    return () => {
      shown = false;
    };
  }, []);

  const check = async () => {
    setStatus({ kind: "checking" });
    let next: UpdateStatus;
    try {
      next = statusFromCheck(await invoke("check_for_updates"));
    } catch (error) {
      next = { kind: "error", message: errorText(error) };
    }
    if (alive.current) setStatus(next);
  };

  const install = async () => {
    setStatus({ kind: "installing" });
    let message: string;
    try {
      await invoke("install_update");
      // A successful install restarts the application; coming back means it did not happen.
      message = text("settings.about.updateDidNotComplete");
    } catch (error) {
      message = errorText(error);
    }
    if (alive.current) setStatus({ kind: "error", message });
  };

  const open = (url: string) => void openUrl(url).catch(() => {});
  const busy = status.kind === "checking" || status.kind === "installing";
  const chosen = settings.dictation.activeModelId;
  const activeModel = typeof chosen === "string" && chosen !== "" ? chosen : installed;
  const line = statusLine(status, text);
  const pages = [
    ["settings.about.releaseNotes", productPageUrl(productHost, "/changelog")],
    ["settings.about.acknowledgements", productPageUrl(productHost, "/acknowledgements")],
  ] as const;

  return (
    <div className="flex flex-col items-center">
      <div className="flex size-16 items-center justify-center rounded-[18px] bg-accent-gradient text-white">
        <AudioBars className="size-9" />
      </div>
      <h2 className="mt-3 text-[20px] font-semibold text-ink">Vormel</h2>
      <p className="mt-0.5 text-[12px] text-ink-2">
        {version !== "" ? text("settings.about.versionPrefix", { version }) : text("common.loading")}
      </p>
      <p className="mt-1 text-[12px] text-ink-3">{text("settings.about.tagline")}</p>

      <div className="mt-5 w-full">
        <Section>
          <Row label={text("settings.about.version")}>
            <span className="text-[13px] text-ink-2">{version !== "" ? version : text("common.versionFallback")}</span>
          </Row>
          <Row label={text("settings.about.speechModel")}>
            <span className="text-[13px] text-ink-2">
              {activeModel ?? text("common.versionFallback")}
            </span>
          </Row>
        </Section>
      </div>

      <div className="flex flex-wrap justify-center gap-2">
        {status.kind === "available" ? (
          <Button disabled={busy} onClick={() => void install()}>
            {text("settings.about.downloadInstall")}
          </Button>
        ) : (
          <Button disabled={busy} onClick={() => void check()}>
            {text("settings.about.checkUpdates")}
          </Button>
        )}
        {pages.map(
          ([label, url]) =>
            url !== null && (
              <Button key={label} variant="secondary" onClick={() => open(url)}>
                {text(label)}
              </Button>
            ),
        )}
      </div>
      <p role="status" className="mt-3 min-h-4 text-[12px] text-ink-2">
        {line}
      </p>
      <p className="mt-4 max-w-[420px] text-center text-[11px] text-ink-3">{text("settings.about.privacy")}</p>
    </div>
  );
}
