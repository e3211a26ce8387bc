import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Markdown } from "./markdown";

afterEach(cleanup);

function renderMarkdown(text: string) {
  return render(<Markdown>{text}</Markdown>).container.querySelector(".markdown") as HTMLElement;
}

describe("Markdown safety", () => {
  it.each([
    ["script tag", "<script>window.hacked = 1</script>", "script", "<script>window.hacked = 1</script>"],
    ["inline image with handler", 'a <img src="x" onerror="window.hacked=1"> b', "img", '<img src="x" onerror="window.hacked=1">'],
    ["GFM table", "| a | b |\n|---|---|\n| 1 | 2 |", "table", "| a | b |"],
    ["strike-through", "~~gone~~", "del", "~~gone~~"],
  ])("%s is shown as text", (_name, text, element, shown) => {
    const root = renderMarkdown(text);
    expect(root.querySelector(element)).toBeNull();
    expect(root.textContent).toContain(shown);
    expect((window as { hacked?: number }).hacked).toBeUndefined();
  });

  it.each([
    ["javascript link", "[x](javascript:alert(1))", null],
    ["data link", "[x](data:text/html,hi)", null],
    ["vbscript in capitals", "[x](VBScript:msgbox)", null],
    ["relative page", "[x](/library)", null],
    ["irc address", "[x](irc://irc.test/room)", null],
    ["in-app route", "[x](#/games/star-miner)", "#/games/star-miner"],
    ["web link", "[x](https://quarvel.test/a?b=1)", "https://quarvel.test/a?b=1"],
    ["mail link", "[x](mailto:help@quarvel.test)", "mailto:help@quarvel.test"],
  ])("%s keeps the address %s", (_name, text, href) => {
    const link = renderMarkdown(text).querySelector("a") as HTMLAnchorElement;
    expect(link.textContent).toBe("x");
    expect(link.getAttribute("href")).toBe(href);
  });

  // A middle click would otherwise open the address in a new web view.
  it.each([
    ["click", 0],
    ["auxclick", 1],
  ])("opens web links outside on %s (button %i) and leaves in-app links to the page", (type, button) => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const root = renderMarkdown("[web](https://quarvel.test/) [app](#/news)");
    const [web, app] = Array.from(root.querySelectorAll("a"));
    const webClick = new MouseEvent(type, { bubbles: true, cancelable: true, button });
    web.dispatchEvent(webClick);
    expect(webClick.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledWith("https://quarvel.test/", "_blank", "noopener");
    expect(open).toHaveBeenCalledTimes(1);
    open.mockClear();
    expect(app.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button }))).toBe(true);
    expect(open).not.toHaveBeenCalled();
    open.mockRestore();
  });

  it("opens nothing on a right click's auxclick", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const web = renderMarkdown("[web](https://quarvel.test/)").querySelector("a") as HTMLAnchorElement;
    web.dispatchEvent(new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 2 }));
    expect(open).not.toHaveBeenCalled();
    open.mockRestore();
  });

  it("keeps picture addresses without a scheme, with a colon after the first slash", () => {
    const root = renderMarkdown("![a](shots/1:2.png) ![b](javascript:x)");
    const [a, b] = Array.from(root.querySelectorAll("img"));
    expect(a.getAttribute("src")).toBe("shots/1:2.png");
    expect(b.getAttribute("src") ?? "").toBe("");
  });
});
