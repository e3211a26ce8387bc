// Hostile or broken service answers for the browser tests: the records
// (shared with the bench) and a way to put an answer in place of the
// service's.
import type { Page } from "@playwright/test";

export { conversation, friend, message, storeGame } from "./hostile-records.mjs";

// Answers the page's GET requests for `path` with `body` in place of the
// service (the test service takes injected answers of up to 64 KiB only).
export async function answerGet(page: Page, path: string, body: unknown): Promise<void> {
  const text = JSON.stringify(body);
  await page.route(
    (url) => url.pathname === path,
    (route) =>
      route.request().method() === "GET"
        ? route.fulfill({ status: 200, contentType: "application/json", body: text, headers: { "access-control-allow-origin": "*" } })
        : route.fallback(),
  );
}
