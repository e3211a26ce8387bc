// Every toast the page showed, recorded as it appears: a toast leaves after
// a few seconds, which a loaded machine can spend elsewhere, so a check of
// what was said must not depend on it still being on screen.
import type { Page } from "@playwright/test";

declare global {
  interface Window {
    __qvToastsShown?: string[];
  }
}

/** Records the toasts of every later load of `page` (each load starts afresh). */
export async function recordToasts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const shown: string[] = (window.__qvToastsShown = []);
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (!(node instanceof Element)) continue;
          const toasts = node.matches(".toast") ? [node] : [...node.querySelectorAll(".toast")];
          for (const toast of toasts) shown.push(toast.textContent ?? "");
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

/** The texts (title, then body) of the toasts shown since the page loaded, in order. */
export function toastsShown(page: Page): Promise<string[]> {
  return page.evaluate(() => [...(window.__qvToastsShown ?? [])]);
}
