// The friends page and the live channel against the demo service: presence
// and requests arriving live, search, adding, accepting, declining and
// removing, and the channel's life with the session.
import { isolate } from "../src/format/service-text";
import { expect, test } from "./fixtures";
import { calls, otherAccount, signIn, sockets } from "./support/accounts";
import { holdRequests } from "./support/held-requests";
import { answerGet, friend, scrollUntilVisible } from "./support/hostile-data";
import { afterPendingWork } from "./support/sentinels";
import { toastShown } from "./support/toasts";

test("live: a friend request raises its toast and counter; presence moves friends between groups without a request", async ({ page, service }) => {
  await signIn(page);
  await page.evaluate(() => (location.hash = "#/friends"));
  const card = page.locator(".card");
  await expect(card.locator(".nav-label")).toHaveText(["В сети — 2", "Не в сети — 1"]);
  await expect.poll(() => sockets(service)).toBe(1);

  const egor = await otherAccount(service, "egor_dev");
  await egor.call("POST", "/v1/friends/requests", { username: "demo" });
  expect(await toastShown(page, "Заявка в друзья")).toMatchObject({
    kind: "info",
    body: expect.stringContaining(isolate("Егор из студии") + " хочет добавить вас в друзья"),
  });
  await expect(page.getByRole("link", { name: /Друзья/ }).locator(".count")).toHaveText("2");
  await expect(page.getByRole("tab", { name: "Заявки (2)" })).toBeVisible();

  await service.clearRequests();
  await service.control("presence", { user: "vera", presence: { status: "in_game", game: "orbit-arena", game_title: "Orbit Arena" } });
  await service.control("presence", { user: "anna_k", presence: null });
  await expect(card.locator(".nav-label")).toHaveText(["В сети — 2", "Не в сети — 1"]);
  const rows = card.locator(".friend-row");
  await expect(rows.nth(1)).toContainText("Вера Ли");
  await expect(rows.nth(1).locator(".presence-text")).toHaveText("Играет в " + isolate("Orbit Arena"));
  await expect(rows.nth(1).locator(".presence-text")).toHaveClass(/in_game/);
  await expect(rows.nth(2)).toContainText("Анна Королёва");
  await expect(rows.nth(2).locator(".presence-text")).toHaveText(/^Был\(а\) /);
  await expect(rows.nth(2).locator(".dot")).toHaveClass(/offline/);
  expect(await calls(service, "GET", "/v1/friends")).toEqual([]);
});

test("while the lists load both tabs count 0 and the friends tab shows its loading block", async ({ page, service }) => {
  const lists = [
    await holdRequests(page, service.url, "GET", "/v1/friends"),
    await holdRequests(page, service.url, "GET", "/v1/friends/requests"),
  ];
  await signIn(page);
  await page.evaluate(() => (location.hash = "#/friends"));
  await expect(page.getByRole("tab", { name: "Друзья (0)" })).toBeVisible();
  await expect(page.getByRole("tab", { name: "Заявки (0)" })).toBeVisible();
  await expect(page.getByText("Загрузка…")).toBeVisible();
  for (const list of lists) await list.release();
  await expect(page.getByRole("tab", { name: "Друзья (3)" })).toBeVisible();
  await expect(page.getByRole("tab", { name: "Заявки (1)" })).toBeVisible();
});

test("search: nothing below two characters, the text as typed, results lead to profiles", async ({ page, service }) => {
  await signIn(page);
  await page.evaluate(() => (location.hash = "#/friends"));
  await page.getByRole("button", { name: "Добавить" }).click();
  const dialog = page.getByRole("dialog", { name: "Добавить друга" });
  const field = dialog.getByLabel("Имя пользователя или отображаемое имя");
  await expect(field).toBeFocused();

  await service.clearRequests();
  for (const text of ["a", " a ", ""]) await field.fill(text);
  await field.fill(" ег");
  await expect(dialog.locator(".friend-row")).toContainText(["Егор из студии"]);
  const searches = (await service.requests()).filter((r) => r.path === "/v1/users/search");
  expect(searches.map((r) => r.query)).toEqual([{ q: " ег" }]);

  await field.fill("zzz-nobody");
  await expect(dialog.getByText("Никого не нашли")).toBeVisible();
  await field.fill(" ег");
  await expect(dialog.locator(".friend-row")).toHaveCount(1);
  await expect(dialog.getByText("Никого не нашли")).toHaveCount(0);

  await dialog.getByText("@egor_dev").click();
  await expect(dialog).toHaveCount(0);
  await expect(page).toHaveURL(/#\/u\/egor_dev$/);
});

test("adding: a waiting request and an accepted one give their toasts and refresh both lists", async ({ page, service }) => {
  await signIn(page);
  await page.evaluate(() => (location.hash = "#/friends"));
  await page.getByRole("button", { name: "Добавить" }).click();
  const dialog = page.getByRole("dialog");
  const field = dialog.getByLabel("Имя пользователя или отображаемое имя");

  for (const [text, title, username] of [
    ["Егор", "Заявка отправлена", "@" + isolate("egor_dev")],
    ["Глеб", "Вы теперь друзья", "@" + isolate("gleb")],
  ]) {
    await field.fill(text);
    await service.clearRequests();
    await dialog.locator(".friend-row").getByRole("button", { name: "Добавить" }).click();
    expect(await toastShown(page, title)).toMatchObject({ kind: "success", text: expect.stringContaining(username) });
    await expect.poll(() => calls(service, "GET", /^\/v1\/friends(\/requests)?$/)).toEqual(["GET /v1/friends", "GET /v1/friends/requests"]);
  }
  await expect(dialog).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("tab", { name: "Друзья (4)" })).toBeVisible();
  await page.getByRole("tab", { name: /Заявки/ }).click();
  await expect(page.locator(".card").first()).toContainText("Нет новых заявок");
  await expect(page.locator(".card").nth(1)).toContainText("Егор из студии");

  await service.control("settings", { routes: [{ method: "POST", path: "/v1/friends/requests", status: 409, body: { error: "already_friends", message: "Вы уже друзья" } }] });
  await page.getByRole("button", { name: "Добавить" }).first().click();
  await page.getByRole("dialog").getByLabel("Имя пользователя или отображаемое имя").fill("Глеб");
  await page.getByRole("dialog").locator(".friend-row").getByRole("button", { name: "Добавить" }).click();
  expect(await toastShown(page, "Не удалось отправить заявку")).toMatchObject({ kind: "error", text: "Не удалось отправить заявкуВы уже друзья" });
});

test("requests: accept, decline by its labelled button, and withdraw with the same call", async ({ page, service }) => {
  const egor = await otherAccount(service, "egor_dev");
  await egor.call("POST", "/v1/friends/requests", { username: "demo" });
  await signIn(page);
  await page.evaluate(() => (location.hash = "#/friends"));
  await page.getByRole("tab", { name: "Заявки (2)" }).click();
  const [incoming, outgoing] = [page.locator(".card").nth(0), page.locator(".card").nth(1)];
  await expect(incoming.locator(".friend-row").first()).toContainText(/@gleb · \d+ ч назад/);

  const ids = ((await (await otherAccount(service, "demo", "quarvel-demo")).call("GET", "/v1/friends/requests")) as {
    incoming: { id: string; username: string }[];
    outgoing: { id: string }[];
  });
  const idOf = (name: string) => ids.incoming.find((r) => r.username === name)!.id;
  await service.clearRequests();
  await incoming.locator(".friend-row", { hasText: "Егор" }).getByRole("button", { name: "Отклонить" }).click();
  await incoming.locator(".friend-row", { hasText: "Глеб" }).getByRole("button", { name: "Принять" }).click();
  await outgoing.locator(".friend-row", { hasText: "Даша" }).getByRole("button", { name: "Отменить" }).click();
  await expect(incoming).toContainText("Нет новых заявок");
  await expect(outgoing).toContainText("Нет отправленных заявок");
  expect(await calls(service, "POST")).toEqual([
    `POST /v1/friends/requests/${idOf("egor_dev")}/decline`,
    `POST /v1/friends/requests/${idOf("gleb")}/accept`,
    `POST /v1/friends/requests/${ids.outgoing[0].id}/decline`,
  ]);
  await expect(page.getByRole("tab", { name: "Друзья (4)" })).toBeVisible();
});

test("removing asks first: a dismissed question sends nothing, a confirmed one removes", async ({ page, service }) => {
  await signIn(page);
  await page.evaluate(() => (location.hash = "#/friends"));
  const vera = page.locator(".friend-row", { hasText: "Вера Ли" });
  const questions: string[] = [];
  page.on("dialog", (dialog) => {
    questions.push(dialog.type() + ": " + dialog.message());
    void (questions.length === 1 ? dialog.dismiss() : dialog.accept());
  });
  await service.clearRequests();
  await vera.getByRole("button", { name: "Удалить из друзей" }).click();
  await expect.poll(() => questions).toEqual(["confirm: Удалить " + isolate("Вера Ли") + " из друзей?"]);

  // The confirmed removal is the sentinel: a removal after the dismissed
  // question would have been sent before it.
  await vera.getByRole("button", { name: "Удалить из друзей" }).click();
  await expect(vera).toHaveCount(0);
  expect(await calls(service, "DELETE")).toEqual(["DELETE /v1/friends/u-vera"]);
  await expect(page.getByRole("tab", { name: "Друзья (2)" })).toBeVisible();

  await page.locator(".friend-row", { hasText: "Борис" }).getByRole("button", { name: "Написать" }).click();
  await expect(page).toHaveURL(/#\/messages\/u-boris$/);
});

test("removing the friend on the last line by keyboard leaves the page whole", async ({ page, service }) => {
  // Two in the last group: the list ends one line shorter, with the line
  // that had the focus one past its end.
  await service.control("presence", { user: "boris", presence: null });
  const failures: string[] = [];
  page.on("pageerror", (error) => failures.push(error.message));
  page.on("dialog", (dialog) => void dialog.accept());
  await signIn(page, "/#/friends");
  const card = page.locator(".card");
  await expect(card.locator(".nav-label")).toHaveText(["В сети — 1", "Не в сети — 2"]);
  const last = card.locator(".friend-row").last();
  await expect(last).toContainText("Вера Ли");
  await last.getByRole("button", { name: "Удалить из друзей" }).focus();
  await page.keyboard.press("Enter");

  const removed = page.getByRole("tab", { name: "Друзья (2)" });
  await expect.poll(async () => failures.length > 0 || (await removed.count()) > 0).toBe(true);
  expect(failures).toEqual([]);
  await expect(card.locator(".nav-label")).toHaveText(["В сети — 1", "Не в сети — 1"]);
  await expect(card.locator(".friend-row")).toHaveText([/Анна Королёва/, /Борис/]);
});

test("a focused line scrolled far out of view stays drawn, and Tab goes on from it", async ({ page }) => {
  await answerGet(page, "/v1/friends", Array.from({ length: 150 }, (_, i) => friend(i, { presence: null })));
  await signIn(page, "/#/friends");
  const line = (name: string) => page.locator(".friend-row", { has: page.getByText(name, { exact: true }) });
  await line("Игрок 0").getByRole("button", { name: "Написать" }).focus();
  await scrollUntilVisible(page, page.locator("main"), line("Игрок 149"));
  await expect(line("Игрок 0")).not.toBeInViewport();

  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => ({
    label: document.activeElement?.getAttribute("aria-label"),
    line: document.activeElement?.closest(".friend-row")?.querySelector("bdi")?.textContent,
  }));
  expect(focused).toEqual({ label: "Удалить из друзей", line: "Игрок 0" });
});

test("signing out closes the channel and opens none", async ({ page, service }) => {
  // The page's timers run on a clock that the test moves on, so that every
  // reconnection the channel might still have planned comes due at once.
  await page.clock.install();
  const opened: string[] = [];
  page.on("websocket", (socket) => opened.push(socket.url()));
  await signIn(page);
  await expect.poll(() => sockets(service)).toBe(1);
  await page.evaluate(() => (location.hash = "#/account"));
  await page.getByRole("tab", { name: /Безопасность/ }).click();
  await page.getByRole("button", { name: "Выйти здесь" }).click();
  await expect(page.getByRole("button", { name: "Войти" })).toBeVisible();
  await expect.poll(() => sockets(service)).toBe(0);

  const before = opened.length;
  // The first reconnection would come within a second and a half.
  await page.clock.runFor(5_000);
  await afterPendingWork(page);
  expect(opened.slice(before)).toEqual([]);
  expect(await sockets(service)).toBe(0);
});
