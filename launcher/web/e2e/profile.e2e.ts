// Public profiles against the demo service: own, a friend's, a stranger's,
// one that does not exist, and the one action.
import type { Page } from "@playwright/test";
import { isolate } from "../src/format/service-text";
import { expect, test } from "./fixtures";
import { calls, signIn } from "./support/accounts";
import { toastShown } from "./support/toasts";

const open = (page: Page, username: string) => page.evaluate((u) => (location.hash = "#/u/" + u), username);
const card = (page: Page) => page.locator(".page .card").first();

test.describe("what a profile shows", () => {
  for (const { username, line, dot, action, games, achievements, bio } of [
    { username: "demo", line: /^@demo · с нами с \d+ \S+ \d{4} г\.$/, dot: null, action: null, games: 3, achievements: 3, bio: true },
    { username: "vera", line: /^@vera · с нами с .+ · Не в сети$/, dot: "offline", action: "Написать", games: 2, achievements: 0, bio: true },
    { username: "anna_k", line: new RegExp("· Играет в " + isolate("Orbit Arena") + " — " + isolate("Рейтинговый матч") + "$"), dot: "in_game", action: "Написать", games: 2, achievements: 2, bio: true },
    { username: "gleb", line: /^@gleb · с нами с [^·]+$/, dot: null, action: "Добавить в друзья", games: 0, achievements: 0, bio: false },
  ]) {
    test(username, async ({ page }) => {
      await signIn(page);
      await open(page, username);
      await expect(card(page).locator("h1")).toBeVisible();
      await expect(card(page).locator(".muted").first()).toHaveText(line);
      if (dot === null) await expect(card(page).locator(".dot")).toHaveCount(0);
      else await expect(card(page).locator(".avatar .dot")).toHaveClass(new RegExp(dot));
      if (action === null) await expect(card(page).getByRole("button")).toHaveCount(0);
      else await expect(card(page).getByRole("button")).toHaveText(action);
      await expect(card(page).locator("p")).toHaveCount(bio ? 1 : 0);
      await expect(page.getByRole("heading", { name: "Игры · " + games })).toBeVisible();
      await expect(page.locator(".game-tile")).toHaveCount(games);
      await expect(page.getByText("Библиотека пока пуста.")).toHaveCount(games === 0 ? 1 : 0);
      await expect(page.locator(".achievement")).toHaveCount(achievements);
      await expect(page.getByText("Пока нет достижений.")).toHaveCount(achievements === 0 ? 1 : 0);
    });
  }
});

test("asking a player who had asked first makes friends: the button turns into a way to write", async ({ page, service }) => {
  await signIn(page);
  await open(page, "gleb");
  await service.clearRequests();
  await card(page).getByRole("button", { name: "Добавить в друзья" }).click();
  expect(await toastShown(page, "Вы теперь друзья")).toMatchObject({ kind: "success", text: "Вы теперь друзья" });
  await expect(card(page).getByRole("button")).toHaveText("Написать");
  await expect(card(page).locator(".avatar .dot")).toHaveClass(/away/);
  await expect(card(page).locator(".muted").first()).toHaveText(/ · Отошёл$/);
  expect(await calls(service, "POST")).toEqual(["POST /v1/friends/requests"]);
  await card(page).getByRole("button", { name: "Написать" }).click();
  await expect(page).toHaveURL(/#\/messages\/u-gleb$/);
});

test("a stranger gets a request; a failed one says why; a game opens its page", async ({ page, service }) => {
  await signIn(page);
  await open(page, "egor_dev");
  await card(page).getByRole("button", { name: "Добавить в друзья" }).click();
  expect(await toastShown(page, "Заявка отправлена")).toMatchObject({ kind: "success", text: "Заявка отправлена" });
  await expect(card(page).getByRole("button")).toHaveText("Добавить в друзья");
  await service.control("settings", {
    routes: [{ method: "POST", path: "/v1/friends/requests", status: 409, body: { error: "pending", message: "Заявка уже отправлена" } }],
  });
  await card(page).getByRole("button", { name: "Добавить в друзья" }).click();
  expect(await toastShown(page, "Не удалось")).toMatchObject({ kind: "error", text: "Не удалосьЗаявка уже отправлена" });
  await page.locator(".game-tile", { hasText: "Orbit Arena" }).click();
  await expect(page).toHaveURL(/#\/games\/orbit-arena$/);
});

test("a missing player, and an achievement without a picture", async ({ page, service }) => {
  await signIn(page);
  await open(page, "nobody_here");
  await expect(page.getByRole("heading", { name: "Игрок не найден" })).toBeVisible();
  await expect(page.locator(".page")).toHaveCount(0);

  await service.control("settings", {
    routes: [
      {
        method: "GET",
        path: "/v1/users/ghost",
        status: 200,
        body: {
          id: "u-ghost", username: "ghost", display_name: "Призрак <b>", avatar_url: null, bio: "", created_at: "2025-03-05T10:00:00Z",
          games: [], achievements: [{ game: "orbit-arena", key: "ace", title: "Ас", icon_url: null, unlocked_at: "2026-01-02T10:00:00Z" }],
        },
      },
    ],
  });
  await open(page, "ghost");
  await expect(card(page).locator("h1")).toHaveText("Призрак <b>");
  await expect(card(page).locator("p")).toHaveCount(0);
  const achievement = page.locator(".achievement");
  await expect(achievement).toContainText("Ас2 января 2026 г.");
  await expect(achievement.locator(".icon svg")).toHaveAttribute("stroke", "var(--yellow)");
});
