import { useEffect, useRef, useState } from "react";
import { Button } from "../components/Button";
import type { Settings } from "../shell/settings";
import { Row, Section, SMALL_BUTTON, Switch } from "./parts";
import { useAlive } from "../hooks";
import { useText } from "./text";
import type { SettingsPatch } from "./useSettingsDocument";
import { normalizeVocabulary, sameList } from "./vocabulary";

const SWITCHES: ReadonlyArray<readonly [key: keyof Settings["text"] & string, sub: boolean]> = [
  ["autoPunctuate", true],
  ["autoCapitalize", true],
  ["smartFormatting", true],
  ["removeFillers", true],
  ["profanityFilter", false],
];

function storedList(settings: Settings): string[] {
  const list = settings.text.customVocabulary;
  return Array.isArray(list) ? list.filter((word): word is string => typeof word === "string") : [];
}

export function TextPanel({ settings, update }: { settings: Settings; update: (patch: SettingsPatch) => Promise<boolean> }) {
  const text = useText();
  const alive = useAlive();
  const stored = storedList(settings);
  const [words, setWords] = useState<string[]>(stored);
  const [field, setField] = useState("");
  const ownList = useRef(words);
  ownList.current = words;

  // A stored list that is not our own list in its stored form comes from elsewhere and wins.
  const storedKey = JSON.stringify(stored);
  useEffect(() => {
    const next: string[] = JSON.parse(storedKey);
    if (!sameList(normalizeVocabulary(ownList.current), next)) setWords(next);
  }, [storedKey]);

  const storedNow = useRef(stored);
  storedNow.current = stored;

  const commit = async (list: string[], onFailure?: () => void) => {
    const normal = normalizeVocabulary(list);
    setWords(normal);
    const saved = await update({ text: { customVocabulary: normal } });
    if (!saved && alive.current) {
      // The store kept its list; show that one again.
      setWords(storedNow.current);
      onFailure?.();
    }
  };

  const canAdd = normalizeVocabulary([field]).length > 0;
  const add = () => {
    const next = normalizeVocabulary([...words, field]);
    if (sameList(next, words)) return;
    const typed = field;
    setField("");
    void commit(next, () => setField((current) => (current === "" ? typed : current)));
  };

  return (
    <>
      <Section title={text("settings.text.formatting")}>
        {SWITCHES.map(([key, sub]) => (
          <Row key={key} label={text(`settings.text.${key}`)} sub={sub ? text(`settings.text.${key}Sub`) : undefined}>
            <Switch
              label={text(`settings.text.${key}`)}
              checked={settings.text[key] === true}
              onChange={(on) => void update({ text: { [key]: on } })}
            />
          </Row>
        ))}
      </Section>
      <Section title={text("settings.text.customVocabulary")}>
        <div className="px-4 py-3">
          <p className="text-[11px] text-ink-3">{text("settings.text.customVocabularySub")}</p>
          {words.length > 0 && (
            <ul className="mt-3 flex flex-wrap gap-1.5">
              {words.map((word, index) => (
                <li key={`${index}:${word}`}>
                  <button
                    type="button"
                    aria-label={text("settings.text.removeVocabularyWord", { word })}
                    onClick={() => void commit(words.filter((_, i) => i !== index))}
                    className="inline-flex items-center gap-1 rounded-full border border-hairline bg-card px-2.5 py-0.5 text-[12px] text-ink hover:border-danger/40"
                  >
                    <span>{word}</span>
                    <span aria-hidden="true" className="text-ink-3">
                      ×
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="mt-3 flex gap-2">
            <input
              type="text"
              value={field}
              aria-label={text("settings.text.addWordPlaceholder")}
              placeholder={text("settings.text.addWordPlaceholder")}
              onChange={(event) => setField(event.target.value)}
              onKeyDown={(event) => {
                if (event.key !== "Enter") return;
                event.preventDefault();
                add();
              }}
              className="h-7 min-w-0 flex-1 rounded-md border border-hairline bg-surface px-2 text-[12px] text-ink placeholder:text-ink-4"
            />
            <Button variant="secondary" className={SMALL_BUTTON} disabled={!canAdd} onClick={add}>
              {text("settings.text.addWord")}
            </Button>
          </div>
        </div>
      </Section>
    </>
  );
}
