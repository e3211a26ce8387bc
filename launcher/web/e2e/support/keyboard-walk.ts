// Walks the focus through a long list by keyboard without a round trip to
// the browser for every key: the presses go out in bursts that do not wait
// for each other, and the page itself records where each press left the
// focus, so a walk of hundreds of stops takes a few dozen round trips on a
// loaded machine as on an idle one.
import type { Page } from "@playwright/test";

/** Where one press left the focus, as the page saw it when the key came up. */
export interface FocusStop {
  // The name (text of `name` in `entry`) of the entry holding the focus, or
  // null when the focus is outside every entry.
  entry: string | null;
  // The focused element's accessible label or text.
  focused: string;
  // Whether the focused element lies wholly inside the visible part of
  // `scroller` and of the window (give or take two pixels).
  inView: boolean;
}

export interface WalkOptions {
  // An entry of the list, and the element in it that names it.
  entry: string;
  name: string;
  // The element that scrolls the list.
  scroller: string;
  // The most presses sent before the page draws a frame: fewer than the
  // stops in the rows that a windowed list draws ahead of the focus (the
  // rows it draws are found again only when a frame runs its scroll
  // events; a user's key repeat leaves a frame between presses).
  burst: number;
}

declare global {
  interface Window {
    __qvFocusStops?: FocusStop[];
  }
}

// Resolves once the page has begun a new frame: the browser delivers the
// scroll events of a frame before its animation callbacks, so the list has
// seen where the earlier presses scrolled it and drawn the rows ahead.
const nextFrame = (page: Page) => page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

/**
 * Presses `key` ("Tab" or "Shift+Tab") `presses` times with the focus where
 * it is, and answers where each press left it, in order.
 */
export async function walkFocus(page: Page, key: "Tab" | "Shift+Tab", presses: number, options: WalkOptions): Promise<FocusStop[]> {
  await page.evaluate(({ entry, name, scroller }) => {
    const stops: FocusStop[] = (window.__qvFocusStops = []);
    const record = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || window.__qvFocusStops !== stops) return;
      const focused = document.activeElement as HTMLElement | null;
      const holder = focused?.closest(entry) ?? null;
      const box = focused?.getBoundingClientRect();
      const frame = document.querySelector(scroller)?.getBoundingClientRect();
      // Two pixels either way: the entries stand at fractional positions and
      // a scroll moves by whole pixels.
      const inside = (inner: DOMRect, top: number, bottom: number) => inner.top >= top - 2 && inner.bottom <= bottom + 2;
      stops.push({
        entry: holder ? (holder.querySelector(name)?.textContent ?? holder.textContent ?? "") : null,
        focused: focused?.getAttribute("aria-label") ?? focused?.textContent ?? "",
        inView: !!box && !!frame && inside(box, frame.top, frame.bottom) && inside(box, 0, window.innerHeight),
      });
    };
    document.addEventListener("keyup", record, true);
  }, options);

  const browser = await page.context().newCDPSession(page);
  const modifiers = key === "Shift+Tab" ? 8 : 0;
  const event = { key: "Tab", code: "Tab", windowsVirtualKeyCode: 9, nativeVirtualKeyCode: 9, modifiers };
  try {
    for (let sent = 0; sent < presses; ) {
      const now = Math.min(options.burst, presses - sent);
      await Promise.all(
        Array.from({ length: now }, () => [
          browser.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...event }),
          browser.send("Input.dispatchKeyEvent", { type: "keyUp", ...event }),
        ]).flat(),
      );
      sent += now;
      await nextFrame(page);
    }
  } finally {
    await browser.detach();
  }
  return page.evaluate(() => {
    const stops = window.__qvFocusStops ?? [];
    window.__qvFocusStops = undefined;
    return stops;
  });
}
