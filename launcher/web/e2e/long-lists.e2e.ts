// Long lists: every entry can be scrolled to and seen, by the wheel and by
// the keyboard, while the page draws only the entries near the screen.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";
import { answerGet, friend, scrollUntilVisible, storeGame } from "./support/hostile-data";

const FRIENDS = 150;
const GAMES = 5_000;

// Whether the focused element lies inside an element matching `selector`
// whose text holds `text`.
const focusIn = (page: Page, selector: string, text: string) =>
  page.evaluate(([s, t]) => document.activeElement?.closest(s)?.textContent?.includes(t) === true, [selector, text] as const);

test.describe("150 friends, all offline", () => {
  test.beforeEach(async ({ page }) => {
    await answerGet(
      page,
      "/v1/friends",
      Array.from({ length: FRIENDS }, (_, i) => friend(i, { presence: null })),
    );
    await signIn(page, "/#/friends");
    await expect(page.getByRole("tab", { name: `Друзья (${FRIENDS})` })).toBeVisible();
    await expect(page.getByText(`Не в сети — ${FRIENDS}`)).toBeVisible();
  });

  test("the last friend can be scrolled to and seen", async ({ page }) => {
    await scrollUntilVisible(page, page.locator("main"), page.locator(".friend-row", { hasText: `Игрок ${FRIENDS - 1}` }));
  });

  test("Tab walks through every friend to the last, each focused line in view", async ({ page }) => {
    const first = page.locator(".friend-row", { hasText: "Игрок 0" }).getByRole("button").first();
    await first.focus();
    const last = `Игрок ${FRIENDS - 1}`;
    // Three stops a line: the name, "Написать", "Удалить из друзей".
    for (let stops = 0; stops < FRIENDS * 3 && !(await focusIn(page, ".friend-row", last)); stops++) {
      await page.keyboard.press("Tab");
      // The focus stays on a line of the list, never falls back to the page.
      expect(await page.evaluate(() => document.activeElement?.closest(".friend-row") !== null)).toBe(true);
    }
    expect(await focusIn(page, ".friend-row", last)).toBe(true);
    await expect(page.locator(".friend-row", { hasText: last })).toBeInViewport();

    // And back up by one line with Shift+Tab.
    for (let stops = 0; stops < 3; stops++) await page.keyboard.press("Shift+Tab");
    expect(await focusIn(page, ".friend-row", `Игрок ${FRIENDS - 2}`)).toBe(true);
  });
});

test.describe("a library of 5,000 games", () => {
  test.beforeEach(async ({ page }) => {
    await answerGet(
      page,
      "/v1/library",
      Array.from({ length: GAMES }, (_, i) => ({ ...storeGame(i), branches: [{ name: "stable", build: { version: "1.0" } }] })),
    );
    await signIn(page, "/#/library");
    await expect(page.getByRole("tab", { name: `Все (${GAMES})` })).toBeVisible();
    await expect(page.locator(".game-tile").first()).toBeVisible();
  });

  test("the last game can be scrolled to and seen, with only the tiles near the screen drawn", async ({ page }) => {
    expect(await page.locator(".game-tile").count()).toBeLessThan(300);
    await scrollUntilVisible(page, page.locator("main"), page.locator(".game-tile", { hasText: `Игра ${GAMES - 1}` }));
    expect(await page.locator(".game-tile").count()).toBeLessThan(300);
  });

  test("Tab goes from tile to tile past the rows first drawn, and Enter opens the focused game", async ({ page }) => {
    await page.locator(".game-tile").first().focus();
    const target = "Игра 60";
    for (let stops = 0; stops < 60; stops++) await page.keyboard.press("Tab");
    const focused = page.locator(".game-tile:focus");
    await expect(focused).toContainText(target);
    await expect(focused).toBeInViewport();
    await page.keyboard.press("Enter");
    await expect(page).toHaveURL(/#\/games\/game-60$/);
  });
});
