import { useCallback, useState } from "react";
import { invoke } from "../bridge";
import { Button } from "../components/Button";
import { usePollStatus } from "../shell/pollStatus";
import { Badge, Row, Section, SMALL_BUTTON } from "./parts";
import {
  permissionRow,
  toPermissionStatus,
  type PermissionActionKind,
  type PermissionKind,
  type PermissionStatus,
} from "./permissionRow";
import { useAlive } from "../hooks";
import { useText } from "./text";

const KINDS: ReadonlyArray<PermissionKind> = ["microphone", "accessibility"];

type Statuses = Partial<Record<PermissionKind, PermissionStatus>>;

async function readStatus(kind: PermissionKind): Promise<PermissionStatus> {
  try {
    return toPermissionStatus(await invoke(`${kind}_status`));
  } catch (error) {
    console.error("Failed to read", kind, "permission status:", error);
    return "unsupported";
  }
}

async function runAction(kind: PermissionKind, action: PermissionActionKind): Promise<void> {
  try {
    if (action === "requestMicrophone") await invoke("request_microphone");
  } catch (error) {
    console.error("Failed to update", kind, "permission:", error);
  }
}

const settled = (status: PermissionStatus | undefined) => status === "granted" || status === "unsupported";

export function PermissionsPanel() {
  const text = useText();
  const alive = useAlive();
  const [statuses, setStatuses] = useState<Statuses>({});
  const [running, setRunning] = useState<PermissionKind | null>(null);

  const read = useCallback(() => {
    for (const kind of KINDS) {
      void readStatus(kind).then((status) => {
        if (alive.current) setStatuses((current) => ({ ...current, [kind]: status }));
      });
    }
  }, [alive]);
  usePollStatus(read, { pollWhile: !KINDS.every((kind) => settled(statuses[kind])) });

  const act = async (kind: PermissionKind, action: PermissionActionKind) => {
    setRunning(kind);
    await runAction(kind, action);
    if (!alive.current) return;
    setRunning(null);
    read();
  };

  return (
    <Section title={text("settings.permissions.requiredAccess")}>
      {KINDS.map((kind) => {
        const view = permissionRow(kind, statuses[kind]);
        return (
          <Row key={kind} label={text(`settings.permissions.${kind}`)} sub={text(view.detail)}>
            <Badge tone={view.tone}>{text(view.badge)}</Badge>
            {view.action && (
              <Button
                variant="secondary"
                className={SMALL_BUTTON}
                disabled={running === kind}
                onClick={() => void act(kind, view.action!.kind)}
              >
                {running === kind ? text("common.working") : text(view.action.label)}
              </Button>
            )}
          </Row>
        );
      })}
    </Section>
  );
}
