// Hostile or broken service answers for the browser tests: the records
// (shared with the bench) and a way to put an answer in place of the
// service's.
import { expect, type Locator, type Page } from "@playwright/test";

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

// Turns the mouse wheel over `scroller` (the main area, a column of the
// chat) until `target` is drawn and in view: a windowed list draws an entry
// only when it is near the screen.
export async function scrollUntilVisible(page: Page, scroller: Locator, target: Locator): Promise<void> {
  const box = await scroller.boundingBox();
  if (!box) throw new Error("the scrolling element is not shown");
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await expect(async () => {
    if ((await target.count()) > 0 && (await target.isVisible())) {
      await target.scrollIntoViewIfNeeded();
    } else {
      await page.mouse.wheel(0, 50_000);
    }
    await expect(target).toBeInViewport({ timeout: 1_000 });
  }).toPass();
}
