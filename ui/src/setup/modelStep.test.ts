// @vitest-environment node
import { describe, expect, it } from "vitest";
import { translate } from "../i18n/translate";
import {
  applyModelUpdate,
  errorText,
  INITIAL_MODEL_STATE,
  isIndeterminate,
  percentOf,
  sizeText,
  type ModelStepState,
  type ModelUpdate,
} from "./modelStep";

const run = (updates: ModelUpdate[], from: ModelStepState = INITIAL_MODEL_STATE) => updates.reduce(applyModelUpdate, from);
const t = (key: string) => translate("en-US", key);
const absent = (bytesPresent: number | null, totalSize = 640_000_000): ModelUpdate => ({
  type: "status",
  status: { state: "absent", bytesPresent, totalSize },
});

describe("ModelStepState", () => {
  it("follows a download from an empty disk to done", () => {
    const seen: Array<[string, number, number, boolean]> = [];
    let state = INITIAL_MODEL_STATE;
    for (const update of [
      absent(null),
      { type: "start" },
      { type: "state", phase: "connecting" },
      { type: "progress", bytesDownloaded: 0, totalBytes: 640_000_000 },
      { type: "progress", bytesDownloaded: 320_000_000, totalBytes: 0 },
      { type: "state", phase: "verifying" },
      { type: "progress", bytesDownloaded: 639_000_000, totalBytes: 640_000_000 },
      { type: "state", phase: "done" },
    ] as ModelUpdate[]) {
      state = applyModelUpdate(state, update);
      seen.push([state.phase, state.bytesDownloaded, state.totalBytes, isIndeterminate(state)]);
    }
    expect(seen).toEqual([
      ["idle", 0, 640_000_000, false],
      ["connecting", 0, 640_000_000, true],
      ["connecting", 0, 640_000_000, true],
      ["downloading", 0, 640_000_000, false],
      ["downloading", 320_000_000, 640_000_000, false],
      ["verifying", 320_000_000, 640_000_000, true],
      ["downloading", 639_000_000, 640_000_000, false],
      ["done", 640_000_000, 640_000_000, false],
    ]);
  });

  it("shows an installed model as present and full", () => {
    const state = run([{ type: "status", status: { state: "present", bytesPresent: null, totalSize: 640_000_000 } }]);
    expect(state).toEqual({ phase: "present", bytesDownloaded: 640_000_000, totalBytes: 640_000_000 });
    expect(percentOf(state)).toBe(100);
  });

  it("does not let a start interrupt a running download", () => {
    const running = run([absent(0), { type: "start" }, { type: "progress", bytesDownloaded: 10, totalBytes: 100 }]);
    expect(applyModelUpdate(running, { type: "start" })).toBe(running);
  });

  it("pauses on a cancellation and resumes from the bytes on disk", () => {
    const paused = run([
      absent(0),
      { type: "start" },
      { type: "progress", bytesDownloaded: 200_000_000, totalBytes: 640_000_000 },
      { type: "error", kind: "cancelled", detail: "cancelled by the user" },
      { type: "state", phase: "cancelled" },
    ]);
    expect(paused.phase).toBe("cancelled");
    const resumed = applyModelUpdate(paused, { type: "start" });
    expect(resumed).toEqual({ phase: "connecting", bytesDownloaded: 200_000_000, totalBytes: 640_000_000 });
  });

  it("keeps the error when the closing state event says error", () => {
    const failed = run([absent(0), { type: "start" }, { type: "error", kind: "diskFull", detail: "no space" }, { type: "state", phase: "error" }]);
    expect(failed).toMatchObject({ phase: "error", errorKind: "diskFull", errorDetail: "no space" });
    expect(errorText(failed, t)).toBe("Not enough free disk space for the model (~0.6 GB).");
  });

  it("ignores a state event with a phase it does not know and hostile counts", () => {
    const state = run([absent(0), { type: "start" }]);
    expect(applyModelUpdate(state, { type: "state", phase: "present" })).toBe(state);
    expect(
      applyModelUpdate(state, { type: "progress", bytesDownloaded: "lots", totalBytes: -5 }),
    ).toMatchObject({ phase: "downloading", bytesDownloaded: 0, totalBytes: 640_000_000 });
  });

  it("lets a late status reply replace counts that progress events set", () => {
    const state = run([{ type: "progress", bytesDownloaded: 500, totalBytes: 1000 }, absent(300, 1000)]);
    expect(state).toEqual({ phase: "idle", bytesDownloaded: 300, totalBytes: 1000 });
  });
});

describe("derived values", () => {
  it.each([
    [319_999_999, 640_000_000, 50],
    [3_199_999, 640_000_000, 0],
    [3_200_000, 640_000_000, 1],
    [700, 0, 0],
    [2000, 1000, 100],
  ])("%d of %d bytes is %d percent", (downloaded, total, percent) => {
    expect(percentOf({ phase: "downloading", bytesDownloaded: downloaded, totalBytes: total })).toBe(percent);
  });

  it.each([
    [0, "en-US", "0.0 GB"],
    [640_000_000, "en-US", "0.6 GB"],
    [1_250_000_000, "en-US", "1.3 GB"],
    [640_000_000, "es", "0,6 GB"],
    [1_250_000_000, "es", "1,3 GB"],
  ])("%d bytes read in %s as %s", (bytes, locale, text) => {
    expect(sizeText(bytes, locale)).toBe(text);
  });

  it.each<[string | undefined, string | undefined, string]>([
    ["network", "dns", "Couldn't reach the model server. Check your connection."],
    ["sha256", "", "The downloaded model failed verification. Try again."],
    ["weird", "the disk caught fire", "the disk caught fire"],
    [undefined, "", "Download failed."],
    ["constructor", undefined, "Download failed."],
  ])("error kind %j with detail %j reads %j", (kind, detail, text) => {
    expect(errorText({ phase: "error", bytesDownloaded: 0, totalBytes: 0, errorKind: kind, errorDetail: detail }, t)).toBe(text);
  });
});
