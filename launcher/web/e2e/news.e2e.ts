// The news and events pages against the demo service: the list and an
// article, an unknown article, the events tab empty, failed and full, the
// outside links of events and Markdown payloads in a real article.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";
import type { DemoService } from "./support/demo-service";
import { toastsShown } from "./support/toasts";

async function answerRoute(service: DemoService, method: string, path: string, status: number, body: unknown) {
  await service.control("settings", { routes: [{ method, path, status, body }] });
}

const cards = (page: Page) => page.locator(".news-card");

test("the news list opens an article, and its button leads back to the news tab", async ({ page, service }) => {
  await signIn(page);
  await page.getByRole("link", { name: "Новости и события" }).click();
  await expect(page.getByRole("heading", { level: 1, name: "Новости" })).toBeVisible();
  await expect(cards(page)).toHaveCount(5);
  // Pinned first, with the pin before its date; the others have none.
  await expect(cards(page).first()).toContainText("Лаунчер Quarvel открыт для всех");
  await expect(cards(page).first().locator("svg")).toHaveCount(1);
  await expect(cards(page).nth(1).locator("svg")).toHaveCount(0);
  await expect(cards(page).nth(1).locator(".badge")).toHaveText("Nebula Drift");
  const lists = (await service.requests()).filter((r) => r.path === "/v1/news" || r.path === "/v1/events");
  expect(lists.map((r) => [r.path, r.query])).toEqual(
    expect.arrayContaining([
      ["/v1/news", { limit: "50" }],
      ["/v1/events", { include_past: "false" }],
    ]),
  );

  await page.getByRole("tab", { name: "События" }).click();
  await expect(page.getByRole("heading", { level: 1, name: "События" })).toBeVisible();
  await page.getByRole("link", { name: "Новости и события" }).click();
  await expect(page.getByRole("heading", { level: 1, name: "Новости" })).toBeVisible();
  await cards(page).first().click();
  await expect(page).toHaveURL(/#\/news\/quarvel-launcher-open$/);
  await expect(page.getByRole("heading", { level: 1, name: "Лаунчер Quarvel открыт для всех" })).toBeVisible();
  await expect(page.locator(".markdown h2")).toHaveText("Что внутри");
  await expect(page.locator(".markdown strong")).toHaveText("Quarvel");
  await expect(page.locator(".news-article img.cover")).toHaveAttribute("src", /\/media\/news\/quarvel-launcher-open\.svg$/);
  // Still "Новости и события" in the sidebar while an article is open.
  await expect(page.getByRole("link", { name: "Новости и события" })).toHaveClass(/active/);

  await page.getByRole("button", { name: "Все новости" }).click();
  await expect(page).toHaveURL(/#\/news$/);
  await expect(page.getByRole("tab", { name: "Новости" })).toHaveAttribute("aria-selected", "true");
  await expect(cards(page)).toHaveCount(5);
});

test("an article without a cover shows no picture, an unknown one says so", async ({ page }) => {
  await signIn(page, "/#/news/iron-frontier-beta");
  await expect(page.locator(".news-article h1")).toBeVisible();
  await expect(page.locator(".news-article img")).toHaveCount(0);
  await expect(page.locator(".news-article .badge")).toHaveText("Iron Frontier");

  await page.goto("/#/news");
  await expect(cards(page)).toHaveCount(5);
  await page.goto("/#/news/no-such-news");
  await expect(page.getByRole("heading", { name: "Новость не найдена" })).toBeVisible();
  await page.goBack();
  await expect(page.getByRole("heading", { level: 1, name: "Новости" })).toBeVisible();
  await expect(cards(page)).toHaveCount(5);
});

test("the events tab: running and coming events with their badges, outside links only for web pages", async ({
  page,
  host,
  service,
}) => {
  const hour = 3_600_000;
  const at = (offset: number) => new Date(Date.now() + offset).toISOString();
  const event = (id: string, title: string, startsIn: number, url: string | null) => ({
    id,
    title,
    description: null,
    url,
    starts_at: at(startsIn),
    ends_at: at(startsIn + 2 * hour),
    game: null,
  });
  await answerRoute(service, "GET", "/v1/events", 200, [
    event("1", "Идёт", -hour, "https://quarvel.example/events/1"),
    event("2", "Завтра", 23 * hour, "javascript:alert(1)"),
    event("3", "Через два дня", 25 * hour, "file:///etc/passwd"),
    event("4", "Без ссылки", 72.5 * hour, null),
    // The opener's scope takes only the parsed form of this one.
    event("5", "Заглавными", 100 * hour, "  HTTPS://Quarvel.Example/events/5 "),
  ]);
  await signIn(page, "/#/news");
  await page.getByRole("tab", { name: "События" }).click();
  const events = page.locator(".grid-cards > .card");
  await expect(events).toHaveCount(5);
  await expect(events.locator(".badge")).toHaveText(["Идёт сейчас", "Скоро", "Через 2 дн", "Через 4 дн", "Через 5 дн"]);
  await expect(events.first().locator(".badge")).toHaveClass("badge green");
  await expect(events.nth(1).locator(".badge")).toHaveClass("badge cyan");
  await expect(events.nth(3).getByRole("button")).toHaveCount(0);

  for (const index of [1, 2, 0, 4]) await events.nth(index).getByRole("button", { name: "Подробнее" }).click();
  await expect.poll(async () => (await host.calls()).filter((c) => c.command === "opener.open_url")).toEqual([
    { command: "opener.open_url", args: { url: "https://quarvel.example/events/1" } },
    { command: "opener.open_url", args: { url: "https://quarvel.example/events/5" } },
  ]);
  expect(await toastsShown(page)).toEqual([]);
});

test.describe("an empty or failed events list shows the empty state", () => {
  for (const [name, status, body] of [
    ["empty", 200, []],
    ["failed", 500, null],
  ] as const) {
    test(name, async ({ page, service }) => {
      await answerRoute(service, "GET", "/v1/events", status, body);
      await signIn(page, "/#/news");
      await page.getByRole("tab", { name: "События" }).click();
      await expect(page.getByRole("heading", { name: "Нет запланированных событий" })).toBeVisible();
      await expect(page.getByText("Турниры и ивенты появятся здесь — следите за новостями.")).toBeVisible();
      expect(await toastsShown(page)).toEqual([]);
    });
  }
});

test("Markdown payloads of a real article are shown as text", async ({ page, service }) => {
  const body = [
    "<script>window.hacked = 1</script>",
    'a <img src="x" onerror="window.hacked=1"> b',
    "| a | b |\n|---|---|\n| 1 | 2 |",
    "~~gone~~",
    "[js](javascript:window.hacked=1) [data](data:text/html,hi) [web](https://quarvel.test/a?b=1) [app](#/library)",
  ].join("\n\n");
  await answerRoute(service, "GET", "/v1/news/quarvel-launcher-open", 200, {
    title: "<b>Заголовок</b>",
    cover_url: null,
    game: null,
    published_at: "2024-03-05T10:00:00Z",
    body,
  });
  await signIn(page, "/#/news/quarvel-launcher-open");
  const markdown = page.locator(".markdown");
  await expect(markdown).toContainText("<script>window.hacked = 1</script>");
  await expect(markdown).toContainText('<img src="x" onerror="window.hacked=1">');
  await expect(markdown).toContainText("| a | b |");
  await expect(markdown).toContainText("~~gone~~");
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("<b>Заголовок</b>");
  await expect(page.locator(".news-article script, .news-article img, .news-article table, .news-article del, .news-article h1 b")).toHaveCount(0);
  const links = await markdown.locator("a").evaluateAll((list) => list.map((a) => [a.textContent, a.getAttribute("href")]));
  expect(links).toEqual([
    ["js", null],
    ["data", null],
    ["web", "https://quarvel.test/a?b=1"],
    ["app", "#/library"],
  ]);
  expect(await page.evaluate(() => (window as { hacked?: number }).hacked)).toBeUndefined();
});
