import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { closeWindow } from "../bridge";
import { DragStrip, dragRegionMouseDown } from "../components/DragStrip";
import { useBridgeEvent } from "../hooks";
import { AboutPanel } from "../settings/AboutPanel";
import { DictationPanel } from "../settings/DictationPanel";
import { GeneralPanel } from "../settings/GeneralPanel";
import { TabIcon } from "../settings/icons";
import { PermissionsPanel } from "../settings/PermissionsPanel";
import {
  initialTab,
  isTabId,
  previousTab,
  rememberTab,
  TAB_IDS,
  tabForKey,
  type TabId,
} from "../settings/tabs";
import { TextPanel } from "../settings/TextPanel";
import { useSettingsDocument } from "../settings/useSettingsDocument";
import { useText } from "../settings/text";

export interface SettingsScreenProps {
  /** The host of the product web pages; empty hides the links to them. */
  productHost?: string;
  /** Whether the build has an update feed; taken from the build when left out. */
  updatesConfigured?: boolean;
}

export function SettingsScreen({ productHost, updatesConfigured }: SettingsScreenProps = {}) {
  const text = useText();
  const { settings, updateError, update } = useSettingsDocument();
  // The window may let its page go while hidden; a page built again comes back at the same tab.
  const [tab, setTab] = useState<TabId>(() => initialTab(window.location.search, previousTab()));
  useEffect(() => rememberTab(tab), [tab]);
  const buttons = useRef(new Map<TabId, HTMLButtonElement>());

  useBridgeEvent<unknown>(
    "settings://select-tab",
    (payload) => {
      if (isTabId(payload)) setTab(payload);
    },
    "Failed to follow tab selection:",
  );

  useEffect(() => {
    // Closing only hides the settings window; the page and its state stay.
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      closeWindow().catch((error: unknown) => console.warn("Failed to close the settings window:", error));
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = tabForKey(tab, event.key);
    if (next === null) return;
    event.preventDefault();
    setTab(next);
    buttons.current.get(next)?.focus();
  };

  const panel = () => {
    if (settings === null) return <p className="text-[13px] text-ink-3">{text("common.loading")}</p>;
    switch (tab) {
      case "general":
        return <GeneralPanel settings={settings} update={update} updatesConfigured={updatesConfigured} />;
      case "dictation":
        return <DictationPanel settings={settings} />;
      case "text":
        return <TextPanel settings={settings} update={update} />;
      case "permissions":
        return <PermissionsPanel />;
      case "about":
        return <AboutPanel settings={settings} productHost={productHost} />;
    }
  };

  return (
    <div className="flex h-full flex-col bg-sidebar text-ink">
      <DragStrip />
      <div
        role="tablist"
        aria-label={text("settings.ariaLabel")}
        data-drag-region=""
        onMouseDown={dragRegionMouseDown}
        onKeyDown={onTabKey}
        className="flex shrink-0 justify-center gap-1.5 border-b border-hairline bg-surface px-4 pt-7 pb-2"
      >
        {TAB_IDS.map((id) => (
          <button
            key={id}
            ref={(element) => {
              if (element) buttons.current.set(id, element);
              else buttons.current.delete(id);
            }}
            type="button"
            role="tab"
            id={`settings-tab-${id}`}
            aria-selected={id === tab}
            aria-controls="settings-panel"
            tabIndex={id === tab ? 0 : -1}
            onClick={() => setTab(id)}
            className={
              "flex min-w-16 flex-col items-center gap-1 rounded-lg px-2.5 py-1.5 " +
              "focus-visible:outline-2 focus-visible:outline-accent focus-visible:outline-solid " +
              (id === tab ? "bg-selected text-accent" : "text-ink-2 hover:text-ink")
            }
          >
            <TabIcon tab={id} />
            <span className="text-[11px]">{text(`settings.tabs.${id}`)}</span>
          </button>
        ))}
      </div>
      <div
        role="tabpanel"
        id="settings-panel"
        aria-labelledby={`settings-tab-${tab}`}
        className="min-h-0 flex-1 overflow-y-auto p-5"
      >
        {updateError !== null && (
          <p role="alert" className="mb-4 rounded-lg bg-danger/10 px-3 py-2 text-[12px] text-danger">
            {updateError}
          </p>
        )}
        {/* Keyed by tab: a tab's own state starts afresh each time it is selected. */}
        <div key={tab}>{panel()}</div>
      </div>
    </div>
  );
}
