import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../testing/fakeBridge";
import { Button } from "./Button";
import { DragStrip, dragRegionMouseDown } from "./DragStrip";

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("DragStrip", () => {
  it.each([
    ["a primary press moves the window", { button: 0, detail: 1 }, ["startDragging"]],
    ["a double click toggles maximising", { button: 0, detail: 2 }, ["plugin:window|internal_toggle_maximize"]],
    ["a secondary press does nothing", { button: 2, detail: 1 }, []],
  ])("%s", async (_, init, calls) => {
    const bridge = installFakeBridge();
    bridge.command("plugin:window|internal_toggle_maximize", () => null);
    const { container } = render(<DragStrip />);
    fireEvent.mouseDown(container.querySelector("[data-drag-region]")!, init);
    await flush();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(calls);
  });

  it("leaves presses on clickable elements inside a drag region to them", async () => {
    const bridge = installFakeBridge();
    render(
      <div data-testid="region" onMouseDown={dragRegionMouseDown}>
        <button type="button">
          <span>tab</span>
        </button>
        <span>title</span>
      </div>,
    );
    fireEvent.mouseDown(screen.getByText("tab"), { button: 0, detail: 1 });
    await flush();
    expect(bridge.calls).toEqual([]);
    fireEvent.mouseDown(screen.getByText("title"), { button: 0, detail: 1 });
    await flush();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["startDragging"]);
  });

  it("writes a failed move to the console", async () => {
    installFakeBridge();
    delete window.__VORMEL__;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { container } = render(<DragStrip />);
    fireEvent.mouseDown(container.querySelector("[data-drag-region]")!, { button: 0, detail: 1 });
    await flush();
    expect(warn).toHaveBeenCalledWith("Failed to move the window:", expect.any(Error));
  });
});

describe("Button", () => {
  it("does not submit a form unless asked to", () => {
    const submit = vi.fn((e: Event) => e.preventDefault());
    render(
      <form onSubmit={(e) => submit(e.nativeEvent)}>
        <Button>plain</Button>
        <Button type="submit">send</Button>
      </form>,
    );
    fireEvent.click(screen.getByText("plain"));
    expect(submit).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("send"));
    expect(submit).toHaveBeenCalledTimes(1);
  });
});
