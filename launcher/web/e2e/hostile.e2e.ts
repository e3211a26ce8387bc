// Hostile or broken data from the service: bidirectional controls in names
// and titles stay inside them, and pages bound what they draw of long lists
// and long texts (how long the pages then take: bench/hostile-pages.bench.ts).
import type { Locator, Page } from "@playwright/test";
import { LIST_LIMIT, TEXT_LIMITS } from "../src/format/service-text";
import { expect, test } from "./fixtures";
import { signIn, sockets } from "./support/accounts";
import { answerGet, conversation, friend, message, storeGame } from "./support/hostile-data";

// A right-to-left override, led by a stray isolate closer that would end
// a plain isolation early.
const HOSTILE = "\u2069\u202E";

// Whether `word`, in the text of `element`, is drawn left to right.
async function readsLeftToRight(element: Locator, word: string): Promise<boolean> {
  return element.evaluate((node, w) => {
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const at = text.textContent!.indexOf(w);
      if (at < 0) continue;
      const range = document.createRange();
      const lefts = [...w].map((_, i) => {
        range.setStart(text!, at + i);
        range.setEnd(text!, at + i + 1);
        return range.getBoundingClientRect().left;
      });
      return lefts.every((left, i) => i === 0 || left > lefts[i - 1]);
    }
    throw new Error(`"${w}" is not shown`);
  }, word);
}

// The longest text node of the page, in UTF-16 code units.
const longestText = (page: Page) =>
  page.evaluate(() => {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    let longest = 0;
    for (let text = walker.nextNode(); text; text = walker.nextNode()) longest = Math.max(longest, text.textContent!.length);
    return longest;
  });

test("a name or title that turns text around turns only itself, in a sentence and in a dialog", async ({ page, host, service }) => {
  await host.answer("installed_games", {
    resolve: [{ slug: "iron-frontier", branch: "stable", version: "1.4.2", build_id: "b", dir: "/g", complete: true, size: 1 }],
  });
  await page.route(
    (url) => url.pathname === "/v1/games/iron-frontier",
    async (route) => {
      const answer = await route.fetch();
      await route.fulfill({ response: answer, json: { ...(await answer.json()), title: HOSTILE + "gnp.exe" } });
    },
  );
  await signIn(page, "/#/friends");
  await expect(page.locator(".friend-row", { hasText: "Вера Ли" })).toBeVisible();
  await expect.poll(() => sockets(service)).toBe(1);

  // A plain-text sentence: the presence line of a friend in a game.
  await service.control("presence", {
    user: "vera",
    presence: { status: "in_game", game: "orbit-arena", game_title: HOSTILE + "Orbit", details: "Рейтинговый матч" },
  });
  const line = page.locator(".friend-row", { hasText: "Вера Ли" }).locator(".presence-text");
  await expect(line).toContainText("Рейтинговый матч");
  expect(await readsLeftToRight(line, "Рейтинговый")).toBe(true);

  // An element in a sentence: the uninstall question names the game.
  await page.evaluate(() => (location.hash = "#/games/iron-frontier"));
  await page.getByRole("button", { name: "Удалить", exact: true }).click();
  const question = page.getByRole("dialog", { name: "Удалить игру?" });
  await expect(question).toContainText("будут удалены с компьютера");
  expect(await readsLeftToRight(question, "удалены")).toBe(true);
});

// Longer than any bound; the sizes that were found to freeze the window
// (2 MB, 1,000,000 characters) take the browser's test route too long to
// deliver, and the bench measures them.
const GAMES = 5_000;
const HUGE = 100_000;

test.describe("pages draw a bounded part of what the service sends", () => {
  test("the store: 5,000 games, the first with a huge title and tagline", async ({ page }) => {
    await answerGet(page, "/v1/games", [
      storeGame(0, { title: "Т".repeat(HUGE), tagline: "п".repeat(HUGE) }),
      ...Array.from({ length: GAMES - 1 }, (_, i) => storeGame(i + 1)),
    ]);
    await signIn(page);
    await expect(page.locator(".game-tile")).toHaveCount(LIST_LIMIT);
    expect(await page.locator(".hero h1").evaluate((h) => h.textContent!.length)).toBe(TEXT_LIMITS.line + 1);
    expect(await longestText(page)).toBeLessThanOrEqual(TEXT_LIMITS.paragraph + 1);
  });

  test("the friends: a huge name among 5,000, and its remove question", async ({ page }) => {
    await answerGet(page, "/v1/friends", [friend(0, { display_name: "И".repeat(HUGE) }), ...Array.from({ length: GAMES }, (_, i) => friend(i + 1))]);
    await signIn(page, "/#/friends");
    await expect(page.getByRole("tab", { name: `Друзья (${GAMES + 1})` })).toBeVisible();
    // Each group draws its first ones.
    await expect(page.locator(".friend-row")).toHaveCount(2 * LIST_LIMIT);
    expect(await longestText(page)).toBeLessThanOrEqual(TEXT_LIMITS.line + 1);

    const question = new Promise<string>((resolve) =>
      page.once("dialog", (dialog) => {
        resolve(dialog.message());
        void dialog.dismiss();
      }),
    );
    await page.locator(".friend-row").first().getByRole("button", { name: "Удалить из друзей" }).click();
    expect((await question).length).toBeLessThan(TEXT_LIMITS.line + 30);
  });

  test("the messages: 5,000 conversations, and a history of 5,000 whose newest show", async ({ page }) => {
    await answerGet(page, "/v1/friends", [friend(0)]);
    await answerGet(
      page,
      "/v1/messages/conversations",
      Array.from({ length: GAMES }, (_, i) => conversation(i, "с".repeat(i === 0 ? HUGE : 10))),
    );
    await answerGet(
      page,
      "/v1/messages/u0",
      Array.from({ length: GAMES }, (_, i) => message(i, "u0", i === GAMES - 1 ? "последнее " + "с".repeat(HUGE) : `сообщение ${i}`)),
    );
    await signIn(page, "/#/messages/u0");
    await expect(page.locator(".chat-item")).toHaveCount(LIST_LIMIT);
    const bubbles = page.locator(".bubble");
    await expect(bubbles).toHaveCount(LIST_LIMIT);
    await expect(bubbles.first()).toContainText(`сообщение ${GAMES - LIST_LIMIT}`);
    await expect(bubbles.last()).toContainText("последнее");
    expect(await longestText(page)).toBeLessThanOrEqual(TEXT_LIMITS.paragraph + 1);
  });
});
