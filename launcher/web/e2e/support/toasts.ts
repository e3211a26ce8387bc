// Every toast the page showed, recorded as it appears: a toast leaves after
// a few seconds, which a loaded machine can spend elsewhere, so a check of
// what was said or how it looked must not depend on it still being on
// screen.
import { expect, type Page } from "@playwright/test";

/** One toast as it appeared. */
export interface ShownToast {
  kind: string; // "info", "success" or "error"
  title: string;
  body: string; // "" when it has none
  text: string; // title, then body
  background: string; // the computed colour of its surface
}

declare global {
  interface Window {
    __qvToastsShown?: ShownToast[];
  }
}

/** Records the toasts of every later load of `page` (each load starts afresh). */
export async function recordToasts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const shown: ShownToast[] = (window.__qvToastsShown = []);
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (!(node instanceof Element)) continue;
          const toasts = node.matches(".toast") ? [node] : [...node.querySelectorAll(".toast")];
          for (const toast of toasts) {
            shown.push({
              kind: [...toast.classList].filter((c) => c !== "toast").join(" "),
              title: toast.querySelector("b")?.textContent ?? "",
              body: toast.querySelector(".small")?.textContent ?? "",
              text: toast.textContent ?? "",
              background: getComputedStyle(toast).backgroundColor,
            });
          }
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

/** The toasts shown since the page loaded, in order. */
export function toastRecords(page: Page): Promise<ShownToast[]> {
  return page.evaluate(() => [...(window.__qvToastsShown ?? [])]);
}

/** The texts (title, then body) of the toasts shown since the page loaded, in order. */
export async function toastsShown(page: Page): Promise<string[]> {
  return (await toastRecords(page)).map((t) => t.text);
}

/**
 * Waits until a toast whose text contains `title` has been shown (it may have
 * left the screen since) and answers the latest such.
 */
export async function toastShown(page: Page, title: string): Promise<ShownToast> {
  let found: ShownToast | undefined;
  await expect
    .poll(async () => (found = (await toastRecords(page)).reverse().find((t) => t.text.includes(title))), {
      message: `a toast with "${title}"`,
    })
    .toBeDefined();
  return found!;
}
