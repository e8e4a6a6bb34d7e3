import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { commandsCalled, installWorld, renderMainWindow, settle } from "../testing/setupWorld";

const EVENTS = ["model-download://state", "model-download://progress", "model-download://error"];
const statusLine = () => screen.getByTestId("model-status-line").textContent;
const progressBar = () => screen.getByRole("progressbar", { name: "Model download progress" });
const continueButton = () => screen.getByRole("button", { name: "Continue" });

async function openAtModelStep() {
  const bridge = installWorld({ modelReady: false });
  await renderMainWindow();
  return bridge;
}

describe("the model step", () => {
  it("starts the download at once when no model is installed and follows it to done", async () => {
    const bridge = await openAtModelStep();
    expect(screen.getByText("Step 7 of 8")).toBeTruthy();
    expect(commandsCalled(bridge).filter((c) => c === "download_model")).toHaveLength(1);
    expect(statusLine()).toBe("Connecting…");
    expect(progressBar().getAttribute("aria-busy")).toBe("true");
    expect(progressBar().hasAttribute("aria-valuenow")).toBe(false);
    expect((continueButton() as HTMLButtonElement).disabled).toBe(true);

    act(() => bridge.emit("model-download://progress", { bytesDownloaded: 0, totalBytes: 640_000_000, fileRole: "encoder" }));
    expect(statusLine()).toBe("Downloading… 0.0 GB of 0.6 GB");
    act(() => bridge.emit("model-download://progress", { bytesDownloaded: 319_999_999, totalBytes: 0 }));
    expect(screen.getByText("50%")).toBeTruthy();
    expect(progressBar().getAttribute("aria-valuenow")).toBe("50");

    act(() => bridge.emit("model-download://state", { phase: "verifying" }));
    expect(statusLine()).toBe("Verifying…");
    expect(progressBar().getAttribute("aria-busy")).toBe("true");

    act(() => bridge.emit("model-download://state", { phase: "done" }));
    expect(statusLine()).toBe("Model ready");
    expect(screen.getByText("100%")).toBeTruthy();
    expect(screen.getByText("Model ready. You can continue.")).toBeTruthy();
    expect((continueButton() as HTMLButtonElement).disabled).toBe(false);
    expect(document.activeElement).toBe(continueButton());
    // The sidebar marks the step done once it is left forward.
    fireEvent.click(continueButton());
    await settle();
    expect(screen.getByText("You're all set")).toBeTruthy();
  });

  it("shows an installed model as ready without downloading", async () => {
    const bridge = installWorld({ modelReady: true, completed: false });
    await renderMainWindow();
    act(() => bridge.emit("setup://open-step", 7));
    await settle();
    expect(statusLine()).toBe("Model ready · already downloaded");
    expect(screen.getByText("100%")).toBeTruthy();
    expect(commandsCalled(bridge)).not.toContain("download_model");
    expect(document.activeElement).toBe(continueButton());
  });

  it("pauses after a cancellation and resumes with Resume", async () => {
    const bridge = await openAtModelStep();
    act(() => bridge.emit("model-download://progress", { bytesDownloaded: 200_000_000, totalBytes: 640_000_000 }));
    act(() => bridge.emit("model-download://error", { kind: "cancelled", detail: "cancelled" }));
    act(() => bridge.emit("model-download://state", { phase: "cancelled" }));
    expect(statusLine()).toBe("Download paused");
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    await settle();
    expect(commandsCalled(bridge).filter((c) => c === "download_model")).toHaveLength(2);
    expect(statusLine()).toBe("Connecting…");
    act(() => bridge.emit("model-download://progress", { bytesDownloaded: 210_000_000, totalBytes: 640_000_000 }));
    expect(screen.getByText("33%")).toBeTruthy();
  });

  it("shows a failure in the danger colour with Try again", async () => {
    const bridge = await openAtModelStep();
    act(() => bridge.emit("model-download://error", { kind: "diskFull", detail: "no space left", fileRole: "encoder" }));
    act(() => bridge.emit("model-download://state", { phase: "error", message: "diskFull: no space left" }));
    expect(statusLine()).toBe("Not enough free disk space for the model (~0.6 GB).");
    expect(screen.getByTestId("model-status-line").className).toContain("text-danger");
    expect(screen.getByTestId("model-progress-fill").className).toContain("bg-danger");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(statusLine()).toBe("Connecting…");
  });

  it("reads a rejected status query as a network failure and starts nothing", async () => {
    const bridge = installWorld({ modelReady: false });
    bridge.command("model_status", () => {
      throw "offline";
    });
    await renderMainWindow();
    expect(statusLine()).toBe("Couldn't reach the model server. Check your connection.");
    expect(commandsCalled(bridge)).not.toContain("download_model");
  });

  it("releases its subscriptions when left and ignores what arrives after", async () => {
    const bridge = await openAtModelStep();
    for (const event of EVENTS) expect(bridge.subscribers(event)).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await settle();
    for (const event of EVENTS) expect(bridge.subscribers(event)).toBe(0);
    expect(screen.getByText("Step 6 of 8")).toBeTruthy();
    act(() => bridge.emit("model-download://state", { phase: "done" }));

    // Coming back starts over and asks again; the download the native side runs is not restarted twice.
    bridge.command("model_status", () => ({ state: "absent", bytesPresent: 100_000_000, totalSize: 640_000_000 }));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await settle();
    expect(statusLine()).toBe("Connecting…");
    act(() => bridge.emit("model-download://progress", { bytesDownloaded: 320_000_000, totalBytes: 640_000_000 }));
    expect(statusLine()).toBe("Downloading… 0.3 GB of 0.6 GB");
  });

  it("writes sizes with the Spanish decimal mark in Spanish", async () => {
    const bridge = installWorld({ modelReady: false });
    await renderMainWindow("es");
    expect(screen.getByText("25 idiomas · ~0,6 GB · funciona sin conexión")).toBeTruthy();
    act(() => bridge.emit("model-download://progress", { bytesDownloaded: 320_000_000, totalBytes: 640_000_000 }));
    expect(statusLine()).toBe("Descargando... 0,3 GB de 0,6 GB");
    act(() => bridge.emit("model-download://error", { kind: "diskFull", detail: "no space left" }));
    expect(statusLine()).toBe("No hay suficiente espacio libre para el modelo (~0,6 GB).");
  });

  it("drops a status reply and undoes subscriptions that complete after the step went away", async () => {
    const bridge = installWorld({ modelReady: false });
    let answer: (value: unknown) => void = () => {};
    bridge.command("model_status", () => new Promise((resolve) => (answer = resolve)));
    bridge.holdSubscriptions = true;
    await renderMainWindow();
    expect(statusLine()).toBe("Checking…");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await settle();
    bridge.releaseSubscriptions();
    answer({ state: "absent", bytesPresent: null, totalSize: 640_000_000 });
    await settle();
    for (const event of EVENTS) expect(bridge.subscribers(event)).toBe(0);
    expect(commandsCalled(bridge)).not.toContain("download_model");
  });
});
