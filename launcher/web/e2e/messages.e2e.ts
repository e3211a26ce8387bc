// Direct messages against the demo service: the list, the thread, sending,
// read marking, live messages, and ids from the address kept to one segment.
import type { Page } from "@playwright/test";
import { isolate } from "../src/format/service-text";
import { expect, test } from "./fixtures";
import { calls, otherAccount, signIn, sockets } from "./support/accounts";
import { holdRequests } from "./support/held-requests";
import { toastShown, toastsShown } from "./support/toasts";

const open = (page: Page, hash: string) => page.evaluate((h) => (location.hash = h), hash);

test("the list: conversations with their badges, then friends without one; a thread for each", async ({ page, service }) => {
  const demo = await otherAccount(service, "demo", "quarvel-demo");
  const requests = (await demo.call("GET", "/v1/friends/requests")) as { incoming: { id: string }[] };
  await demo.call("POST", `/v1/friends/requests/${requests.incoming[0].id}/accept`, {});
  await signIn(page);
  await open(page, "#/messages");
  await expect(page.getByRole("heading", { name: "Выберите диалог" })).toBeVisible();

  const list = page.locator(".chat-list");
  const items = list.locator(".chat-item");
  await expect(items).toHaveCount(4);
  await expect(items.nth(0)).toContainText("Анна Королёва2Ты уже видел новый патч для беты?");
  await expect(items.nth(0).locator(".badge.accent")).toHaveText("2");
  await expect(items.nth(2)).toContainText("Борис");
  await expect(items.nth(2).locator(".badge")).toHaveCount(0);
  await expect(list.locator(".nav-label")).toHaveText("Друзья");
  await expect(items.nth(3).locator(".grow")).toHaveText("Глеб");

  await items.nth(3).click();
  await expect(page).toHaveURL(/#\/messages\/u-gleb$/);
  await expect(items.nth(3)).toHaveClass(/active/);
  await expect(list.locator(".chat-item.active")).toHaveCount(1);
  await expect(page.locator(".chat-head")).toContainText("ГлебОтошёл");
  await expect(page.locator(".chat-messages")).toHaveText("Напишите первое сообщение 👋");
  await expect(page.getByLabel("Сообщение")).toHaveAttribute("placeholder", "Сообщение для " + isolate("Глеб"));

  // Somebody who is not a friend: no name, picture or presence known.
  await open(page, "#/messages/u-egor");
  await expect(page.locator(".chat-head")).toHaveText("…");
  await expect(page.locator(".chat-head .avatar")).toHaveCount(0);
  await expect(page.getByLabel("Сообщение")).toHaveAttribute("placeholder", "Сообщение");
});

test("opening a thread with unread messages marks it read once and the counters drop; own read messages say so", async ({ page, service }) => {
  await signIn(page);
  const counter = page.getByRole("link", { name: /Сообщения/ }).locator(".count");
  await expect(counter).toHaveText("3");
  await service.clearRequests();
  await open(page, "#/messages/u-anna");
  await expect(page.locator(".bubble")).toHaveCount(4);
  await expect(counter).toHaveText("1");
  await expect(page.locator(".bubble.mine")).toContainText("Давай, после восьми буду в сети.");
  await expect(page.locator(".bubble.mine .time")).toHaveText(/^\d\d:\d\d · прочитано$/);
  await expect(page.locator(".bubble:not(.mine) .time").first()).toHaveText(/^\d\d:\d\d$/);

  // Boris's thread has nothing unread. A message sent there is the sentinel:
  // a second read of Anna's thread, or a read of his, would have gone before it.
  await page.locator(".chat-item", { hasText: "Борис" }).click();
  await expect(page.locator(".bubble.mine .time")).toHaveText(/^\d\d:\d\d$/);
  await page.getByLabel("Сообщение").fill("как дела?");
  await page.getByLabel("Сообщение").press("Enter");
  await expect.poll(() => calls(service, "POST", "/v1/messages/u-boris")).toEqual(["POST /v1/messages/u-boris"]);
  const log = await calls(service, undefined, /^\/v1\/messages\//);
  expect(log.filter((c) => c.startsWith("POST "))).toEqual(["POST /v1/messages/u-anna/read", "POST /v1/messages/u-boris"]);
  expect(log.indexOf("GET /v1/messages/conversations")).toBeGreaterThan(log.indexOf("POST /v1/messages/u-anna/read"));
});

test("sending: blanks and Shift+Enter send nothing, text is trimmed, 4000 characters at most, one bubble for answer and echo", async ({ page, service }) => {
  await signIn(page);
  await expect.poll(() => sockets(service)).toBe(1);
  await open(page, "#/messages/u-boris");
  const input = page.getByLabel("Сообщение");
  await expect(page.locator(".bubble")).toHaveCount(2);
  await service.clearRequests();

  await input.fill("   ");
  await input.press("Enter");
  await page.getByRole("button", { name: "Отправить" }).click();
  await input.fill("строка");
  await input.press("Shift+Enter");
  await expect(input).toHaveValue("строка");

  await input.fill("");
  await input.focus();
  await page.keyboard.insertText("ж".repeat(4001));
  await expect(input).toHaveValue("ж".repeat(4000));
  await input.press("Enter");
  await expect(input).toHaveValue("");
  await input.fill("  привет, Борис  ");
  await input.press("Enter");
  await expect(input).toHaveValue("");
  // Boris's answer is the sentinel: it comes on the channel after the echo
  // of the message, and it is sent after every send above was answered.
  const boris = await otherAccount(service, "boris");
  await boris.call("POST", "/v1/messages/u-demo", { body: "привет!" });
  await expect(page.locator(".bubble").last()).toContainText("привет!");
  const sent = (await service.requests()).filter((r) => r.method === "POST" && r.path === "/v1/messages/u-boris");
  expect(sent.map((r) => (r.body as { body: string }).body)).toEqual(["ж".repeat(4000), "привет, Борис"]);
  await expect(page.locator(".bubble.mine", { hasText: "привет, Борис" })).toHaveCount(1);
  await expect(page.locator(".bubble")).toHaveCount(5);
  await expect(page.locator(".bubble").last()).toBeInViewport();
});

test("a send under way takes no second Enter; a failed one keeps the text and says why", async ({ page, service }) => {
  await signIn(page);
  await open(page, "#/messages/u-boris");
  const input = page.getByLabel("Сообщение");
  const button = page.getByRole("button", { name: "Отправить" });
  await expect(page.locator(".bubble")).toHaveCount(2);
  const sending = await holdRequests(page, service.url, "POST", "/v1/messages/u-boris");
  await service.clearRequests();

  await input.fill("один раз");
  await input.press("Enter");
  await input.press("Enter");
  await expect(button).toBeDisabled();
  await input.press("Enter");
  await expect.poll(() => sending.count()).toBe(1);
  await sending.release();
  await expect(input).toHaveValue("");
  await expect(button).toBeEnabled();
  // Its answer was handled: a second send from the presses would have gone before it.
  expect(await calls(service, "POST")).toEqual(["POST /v1/messages/u-boris"]);

  await service.control("settings", {
    routes: [{ method: "POST", path: "/v1/messages/u-boris", status: 403, body: { error: "not_friends", message: "Писать можно только друзьям" } }],
  });
  await input.fill("не дойдёт");
  await button.click();
  expect(await toastShown(page, "Сообщение не отправлено")).toMatchObject({ kind: "error", text: "Сообщение не отправленоПисать можно только друзьям" });
  await expect(input).toHaveValue("не дойдёт");
});

test("a live message: appended without a toast in its open thread, a toast elsewhere", async ({ page, service }) => {
  await signIn(page);
  await expect.poll(() => sockets(service)).toBe(1);
  const anna = await otherAccount(service, "anna_k");
  await open(page, "#/messages/u-anna");
  await expect(page.locator(".bubble")).toHaveCount(4);

  await anna.call("POST", "/v1/messages/u-demo", { body: "Ты здесь?" });
  await expect(page.locator(".bubble").last()).toContainText("Ты здесь?");

  await open(page, "#/friends");
  await expect(page.locator(".chat-thread")).toHaveCount(0);
  await anna.call("POST", "/v1/messages/u-demo", { body: "Жду в лобби " + "!".repeat(200) });
  const shown = await toastShown(page, "Анна Королёва");
  expect(shown).toMatchObject({ kind: "info", body: "Жду в лобби " + "!".repeat(108) });
  await expect(page.getByRole("link", { name: /Сообщения/ }).locator(".count")).toHaveText("2");
  // The only toast: the message in the open thread, which came before it, raised none.
  expect(await toastsShown(page)).toEqual([shown.text]);
});

test("ids from the address stay one segment of the request path", async ({ page, service }) => {
  // Signed in on the messages page, which asks nothing of the routes below
  // (the store would fetch the games list, perhaps after the log is cleared).
  await signIn(page, "/#/messages");
  await expect(page.locator(".chat-list .chat-item")).toHaveCount(3);
  await service.clearRequests();
  await open(page, "#/messages/..%2Fusers%2Fme");
  await expect(page.locator(".chat-head")).toHaveText("…");
  await page.getByLabel("Сообщение").fill("куда?");
  await page.getByLabel("Сообщение").press("Enter");
  await open(page, "#/u/..%2Fgames");
  await expect(page.getByRole("heading", { name: "Игрок не найден" })).toBeVisible();
  await open(page, "#/messages/..");
  await expect(page.getByRole("heading", { name: "Выберите диалог" })).toBeVisible();
  await open(page, "#/u/..");
  await expect(page.getByRole("heading", { name: "Игрок не найден" })).toBeVisible();
  // A thread opened last is the sentinel: what the addresses above asked came before it.
  await open(page, "#/messages/u-boris");
  await expect.poll(() => calls(service, "GET", "/v1/messages/u-boris")).toEqual(["GET /v1/messages/u-boris"]);
  const paths = (await service.requests()).map((r) => r.method + " " + r.path);
  expect(paths).toEqual(expect.arrayContaining(["GET /v1/messages/..%2Fusers%2Fme", "POST /v1/messages/..%2Fusers%2Fme", "GET /v1/users/..%2Fgames"]));
  // Nothing reached the routes that the dots point at.
  expect(paths.filter((p) => / \/v1\/?$| \/v1\/users\/me$| \/v1\/games$/.test(p))).toEqual([]);
});

for (const banner of [false, true]) {
  test(`the message field stays in view at every window size ${banner ? "below the update banner" : "without a banner"}`, async ({
    page,
    host,
  }) => {
    if (banner) {
      await host.answer("updater.check", { resolve: { version: "2.1.0", current_version: "0.1.0", date: "", body: "" } });
    }
    await signIn(page);
    await expect(page.locator(".update-banner")).toHaveCount(banner ? 1 : 0);
    await open(page, "#/messages/u-anna");
    const field = page.getByRole("textbox", { name: "Сообщение" });
    for (const size of [{ width: 1320, height: 820 }, { width: 1040, height: 660 }, { width: 1040, height: 420 }]) {
      await page.setViewportSize(size);
      await expect(field).toBeInViewport({ ratio: 1 });
      // Nothing to scroll to: the thread fills exactly what the banners leave.
      expect(await page.locator(".main").evaluate((main) => main.scrollHeight - main.clientHeight)).toBe(0);
    }
  });
}
