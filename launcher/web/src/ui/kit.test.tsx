import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState, type ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { clickable } from "../screens/clickable";
import { TEXT_LIMITS } from "../format/service-text";
import { Avatar, Button, buttonClass, Field, GameTile, Modal, ProgressBar, ServiceText, Tabs, Toasts, errorText, toast } from "./kit";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("ServiceText", () => {
  it.each<[string, number | undefined, boolean, string]>([
    ["a line's text is put on one line", undefined, false, "Анна \u202Eзло  и"],
    ["a paragraph keeps its breaks", TEXT_LIMITS.paragraph, false, "Анна\u2029\u202Eзло\r\nи"],
    ["a paragraph run on as one block is put on one line", TEXT_LIMITS.paragraph, true, "Анна \u202Eзло  и"],
  ])("%s", (_case, limit, runOn, shown) => {
    const { container } = render(<ServiceText text={"Анна\u2029\u202Eзло\r\nи"} limit={limit} runOn={runOn} />);
    expect(container.querySelector("bdi")?.textContent).toBe(shown);
  });
});

describe("toasts", () => {
  it("keep the last five, each leaving on its own timer", () => {
    vi.useFakeTimers();
    render(<Toasts />);
    const titles = () => Array.from(document.querySelectorAll(".toast b"), (b) => b.textContent);
    act(() => {
      for (let i = 1; i <= 4; i++) toast("info " + i);
      toast.error("ошибка", "тело");
      toast.success("готово");
    });
    expect(titles()).toEqual(["info 2", "info 3", "info 4", "ошибка", "готово"]);
    expect(document.querySelector(".toast.error .small.muted")?.textContent).toBe("тело");
    expect(document.querySelector(".toasts")?.getAttribute("aria-live")).toBe("polite");

    act(() => vi.advanceTimersByTime(4999));
    expect(titles()).toHaveLength(5);
    act(() => vi.advanceTimersByTime(1));
    expect(titles()).toEqual(["ошибка"]);
    act(() => vi.advanceTimersByTime(2000));
    expect(titles()).toEqual([]);
  });

  it("raised before the container mounts show up and still expire", () => {
    vi.useFakeTimers();
    toast("рано");
    act(() => vi.advanceTimersByTime(3000));
    render(<Toasts />);
    expect(screen.getByText("рано")).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryByText("рано")).toBeNull();
  });
});

describe("errorText", () => {
  it.each<[unknown, string]>([
    [new Error("boom"), "boom"],
    [{ message: 42 }, "42"],
    ["plain", "plain"],
    [undefined, "undefined"],
    [null, "null"],
    [{ kind: "x" }, "[object Object]"],
  ])("%j → %s", (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe("Button", () => {
  it.each<[Parameters<typeof buttonClass>[0], string]>([
    [{ iconOnly: false }, "btn"],
    [{ variant: "default", iconOnly: false }, "btn"],
    [{ variant: "primary", size: "lg", block: true, iconOnly: false, className: "play" }, "btn primary lg block play"],
    [{ variant: "ghost", size: "sm", iconOnly: true }, "btn ghost sm icon"],
  ])("%j → %s", (props, classes) => {
    expect(buttonClass(props)).toBe(classes);
  });

  it("shows a 16 px spinner instead of its icon and cannot be pressed while loading", async () => {
    const onClick = vi.fn();
    render(
      <Button loading icon={<svg data-testid="icon" />} onClick={onClick} aria-label="Играть">
        Играть
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Играть" });
    expect(button.className).toBe("btn");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId("icon")).toBeNull();
    const spinner = button.querySelector(".spinner") as HTMLElement;
    expect([spinner.style.width, spinner.style.height]).toEqual(["16px", "16px"]);
    await userEvent.setup().click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe("ProgressBar", () => {
  it.each<[number | undefined, string]>([
    [0.5, "50%"],
    [1.7, "100%"],
    [-0.2, "0%"],
    [undefined, "0%"],
    [NaN, "0%"],
  ])("%s → %s", (value, width) => {
    const { container } = render(<ProgressBar value={value} />);
    expect((container.querySelector(".progress > div") as HTMLElement).style.width).toBe(width);
  });

  it("marks the indeterminate bar", () => {
    const { container } = render(<ProgressBar indeterminate />);
    expect(container.firstElementChild?.className).toBe("progress indeterminate");
  });
});

describe("Avatar", () => {
  it.each<[string, Parameters<typeof Avatar>[0], string, string | null]>([
    ["three lower-case words", { name: "анна мария петрова" }, "АМ", null],
    ["spaces around", { name: "  lee   ", status: "online" }, "L", "dot online"],
    ["null status shows offline", { name: "Zed", status: null }, "Z", "dot offline"],
    ["empty name", { name: "", status: "in_game" }, "", "dot in_game"],
  ])("%s", (_name, props, text, dot) => {
    const { container } = render(<Avatar {...props} />);
    const box = container.querySelector(".avatar") as HTMLElement;
    expect(box.textContent).toBe(text);
    expect(box.querySelector(".dot")?.className ?? null).toBe(dot);
    expect([box.style.width, box.style.fontSize]).toEqual(["36px", "13.68px"]);
  });

  it("shows the picture instead of initials", () => {
    const { container } = render(<Avatar name="Ann Lee" src="https://img.test/a.png" size={20} />);
    expect(container.querySelector("img")?.getAttribute("alt")).toBe("");
    expect(container.textContent).toBe("");
  });
});

describe("Field", () => {
  it("shows the error instead of the hint", () => {
    const { container } = render(
      <Field label="Почта" hint="подсказка" error="Неверный адрес">
        <input />
      </Field>,
    );
    expect(container.querySelector("em.error")?.textContent).toBe("Неверный адрес");
    expect(container.querySelector("em.hint")).toBeNull();
    expect(screen.getByLabelText(/Почта/).tagName).toBe("INPUT");
  });
});

describe("Modal", () => {
  it("closes on Escape and on a press on the backdrop, not on a drag out of the dialog", async () => {
    const onClose = vi.fn();
    render(
      <Modal title="Добавить друга" onClose={onClose} footer={<button type="button">ОК</button>}>
        <p>внутри</p>
      </Modal>,
    );
    const dialog = screen.getByRole("dialog", { name: "Добавить друга" });
    const backdrop = dialog.parentElement!;
    fireEvent.mouseDown(screen.getByText("внутри"));
    fireEvent.mouseUp(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.mouseDown(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
    await userEvent.setup().click(screen.getByRole("button", { name: "Закрыть" }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("listens for Escape with the current handler only, and stops when gone", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = render(<Modal title="t" onClose={first} />);
    rerender(<Modal title="t" onClose={second} />);
    fireEvent.keyDown(window, { key: "Escape" });
    unmount();
    fireEvent.keyDown(window, { key: "Escape" });
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });
});

describe("Modal focus", () => {
  // A page with a button that opens a dialog; `field` puts a focused field in it.
  function Page({ field = false }: { field?: boolean }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          Удалить
        </button>
        <button type="button">Другая</button>
        {open && (
          <Modal title="Удалить игру?" onClose={() => setOpen(false)} footer={<button type="button">Отмена</button>}>
            {field && <input aria-label="Имя" autoFocus />}
          </Modal>
        )}
      </>
    );
  }

  it("moves into the dialog when it opens and back to the opener when it closes, without holding it", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Удалить" }));
    await user.keyboard("{Enter}");
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "Удалить игру?" }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Закрыть" }));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Удалить" }));

    // Not trapped: the page behind stays within reach of the keyboard.
    await user.keyboard("{Enter}");
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Другая" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("leaves the focus on a field that takes it, and on what took it after the dialog", async () => {
    const user = userEvent.setup();
    render(<Page field />);
    await user.click(screen.getByRole("button", { name: "Удалить" }));
    expect(document.activeElement).toBe(screen.getByLabelText("Имя"));
    await user.click(screen.getByRole("button", { name: "Другая" }));
    await user.keyboard("{Escape}");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Другая" }));
  });
});

describe("Tabs and GameTile", () => {
  it("reports the chosen tab", async () => {
    const onChange = vi.fn();
    render(
      <Tabs
        value="a"
        onChange={onChange}
        items={[
          { value: "a", label: "Первая" },
          { value: "b", label: "Вторая" },
        ]}
      />,
    );
    expect(screen.getByRole("tab", { name: "Первая" }).className).toBe("active");
    await userEvent.setup().click(screen.getByRole("tab", { name: "Вторая" }));
    expect(onChange).toHaveBeenCalledWith("b");
  });

  it("shows the first letter without a cover", () => {
    const { container } = render(<GameTile title="Звёздный шахтёр" subtitle="Бесплатно" />);
    expect(container.querySelector(".fallback")?.textContent).toBe("З");
  });
});

describe("blocks announced as buttons", () => {
  // The kit's tile and the screens' clickable blocks share the key handling.
  const blocks: [string, (action: () => void) => ReactElement][] = [
    ["GameTile", (action) => <GameTile title="Iron Frontier" onClick={action} />],
    [
      "clickable block",
      (action) => (
        <div {...clickable(action)}>
          Демо Игрок <button type="button">внутри</button>
        </div>
      ),
    ],
  ];

  it.each(blocks)("%s acts on Enter and Space, as a button does, and on nothing else", async (_name, block) => {
    const action = vi.fn();
    render(block(action));
    const button = screen.getAllByRole("button")[0];
    button.focus();
    const user = userEvent.setup();
    await user.keyboard("{Enter}");
    await user.keyboard(" ");
    expect(action).toHaveBeenCalledTimes(2);
    await user.keyboard("{Tab}");
    await user.keyboard("a{ArrowDown}");
    expect(action).toHaveBeenCalledTimes(2);
    // Space on the block would scroll the page beneath it.
    expect(fireEvent.keyDown(button, { key: " " })).toBe(false);
    await user.click(button);
    expect(action).toHaveBeenCalledTimes(4);
  });

  it("leaves the keys of a control inside the block to that control", async () => {
    const action = vi.fn();
    render(
      <div {...clickable(action)}>
        <input aria-label="поле" />
      </div>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByLabelText("поле"));
    action.mockClear();
    await user.keyboard("a b{Enter}");
    expect(action).not.toHaveBeenCalled();
    expect(screen.getByLabelText<HTMLInputElement>("поле").value).toBe("a b");
  });
});
