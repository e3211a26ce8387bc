// Points in time after which a test may say that something did not happen.
import type { Page } from "@playwright/test";

/**
 * Resolves after every piece of work that the page had already queued
 * (promise reactions, and what they start at once, such as a request or a
 * socket) has run: a message posted to the page itself is delivered only
 * after them. Unlike a timer, it works under the test's clock too.
 */
export async function afterPendingWork(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      }),
  );
}

