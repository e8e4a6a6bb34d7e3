import type { Settings } from "../shell/settings";
import { normalizeAppearance, type Appearance } from "../shell/appearance";
import { Row, Section, Segmented, Switch } from "./parts";
import { useText } from "./text";
import { UPDATES_CONFIGURED } from "./updates";
import type { SettingsPatch } from "./useSettingsDocument";

type Language = "en-US" | "es";

export function GeneralPanel({
  settings,
  update,
  updatesConfigured = UPDATES_CONFIGURED,
}: {
  settings: Settings;
  update: (patch: SettingsPatch) => unknown;
  /** False: a build without an update feed, whose switch says so instead of promising checks. */
  updatesConfigured?: boolean;
}) {
  const text = useText();
  const general = settings.general;
  const language: Language = general.interfaceLanguage === "es" ? "es" : "en-US";
  const set = (key: string, value: unknown) => update({ general: { [key]: value } });

  return (
    <>
      <Section>
        <Row label={text("settings.general.launchAtLogin")}>
          <Switch
            label={text("settings.general.launchAtLogin")}
            checked={general.launchAtLogin === true}
            onChange={(on) => set("launchAtLogin", on)}
          />
        </Row>
        <Row
          label={text("settings.general.autoCheckUpdates")}
          sub={updatesConfigured ? undefined : text("settings.updater.notConfigured")}
        >
          <Switch
            label={text("settings.general.autoCheckUpdates")}
            checked={updatesConfigured && general.autoCheckUpdates === true}
            disabled={!updatesConfigured}
            onChange={(on) => set("autoCheckUpdates", on)}
          />
        </Row>
      </Section>
      <Section title={text("settings.general.status")}>
        <Row label={text("settings.general.showStatusOverlay")} sub={text("settings.general.showStatusOverlaySub")}>
          <Switch
            label={text("settings.general.showStatusOverlay")}
            checked={general.showStatusOverlay === true}
            onChange={(on) => set("showStatusOverlay", on)}
          />
        </Row>
      </Section>
      <Section title={text("settings.general.appearanceGroup")}>
        <Row label={text("settings.general.appearance")}>
          <Segmented<Appearance>
            label={text("settings.general.appearance")}
            value={normalizeAppearance(general.appearance)}
            options={[
              { value: "auto", label: text("settings.general.appearanceAuto") },
              { value: "light", label: text("settings.general.appearanceLight") },
              { value: "dark", label: text("settings.general.appearanceDark") },
            ]}
            onChange={(value) => set("appearance", value)}
          />
        </Row>
        <Row label={text("settings.general.interfaceLanguage")} labelId="settings-interface-language">
          <select
            aria-labelledby="settings-interface-language"
            value={language}
            onChange={(event) => set("interfaceLanguage", event.target.value === "es" ? "es" : "en-US")}
            className="h-7 rounded-md border border-hairline bg-surface px-2 text-[12px] text-ink"
          >
            <option value="en-US">{text("interfaceLanguage.enUS")}</option>
            <option value="es">{text("interfaceLanguage.es")}</option>
          </select>
        </Row>
      </Section>
    </>
  );
}
