// Hostile or broken data from the service: bidirectional controls in names
// and titles stay inside them, pages bound what they draw of long texts, and
// of long lists they draw what is near the screen while every entry stays
// reachable (how long the pages then take: bench/hostile-pages.sh).
import type { Locator, Page } from "@playwright/test";
import { TEXT_LIMITS } from "../src/format/service-text";
import { expect, test } from "./fixtures";
import { signIn, sockets } from "./support/accounts";
import { answerGet, conversation, friend, message, scrollUntilVisible, storeGame } from "./support/hostile-data";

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

// Far fewer than the lists hold: the pages draw the entries near the screen.
const DRAWN_AT_MOST = 300;

test.describe("pages draw what is near the screen of what the service sends", () => {
  test("the store: 5,000 games, the first with a huge title and tagline", async ({ page }) => {
    await answerGet(page, "/v1/games", [
      storeGame(0, { title: "Т".repeat(HUGE), tagline: "п".repeat(HUGE) }),
      ...Array.from({ length: GAMES - 1 }, (_, i) => storeGame(i + 1)),
    ]);
    await signIn(page);
    await expect(page.locator(".game-tile").first()).toBeVisible();
    expect(await page.locator(".game-tile").count()).toBeLessThan(DRAWN_AT_MOST);
    // The banner's title is cut to two lines of its heading.
    const title = page.locator(".hero h1");
    expect(await title.evaluate((h) => h.textContent!.length)).toBe(TEXT_LIMITS.line + 1);
    const { height, line } = await title.evaluate((h) => ({
      height: h.getBoundingClientRect().height,
      line: parseFloat(getComputedStyle(h).lineHeight),
    }));
    expect(height).toBeLessThanOrEqual(2 * line + 1);
    expect(await longestText(page)).toBeLessThanOrEqual(TEXT_LIMITS.paragraph + 1);

    const last = page.locator(".game-tile", { hasText: `Игра ${GAMES - 1}` });
    await scrollUntilVisible(page, page.locator("main"), last);
    expect(await page.locator(".game-tile").count()).toBeLessThan(DRAWN_AT_MOST);
  });

  test("the friends: a huge name among 5,000, and its remove question", async ({ page }) => {
    await answerGet(page, "/v1/friends", [friend(0, { display_name: "И".repeat(HUGE) }), ...Array.from({ length: GAMES }, (_, i) => friend(i + 1))]);
    await signIn(page, "/#/friends");
    await expect(page.getByRole("tab", { name: `Друзья (${GAMES + 1})` })).toBeVisible();
    await expect(page.locator(".friend-row").first()).toBeVisible();
    expect(await page.locator(".friend-row").count()).toBeLessThan(DRAWN_AT_MOST);
    expect(await longestText(page)).toBeLessThanOrEqual(TEXT_LIMITS.line + 1);

    const question = new Promise<string>((resolve) =>
      page.once("dialog", (dialog) => {
        resolve(dialog.message());
        void dialog.dismiss();
      }),
    );
    await page.locator(".friend-row").first().getByRole("button", { name: "Удалить из друзей" }).click();
    expect((await question).length).toBeLessThan(TEXT_LIMITS.line + 30);

    // The last friend of the offline group, the last line of the page.
    await scrollUntilVisible(page, page.locator("main"), page.locator(".friend-row", { hasText: `Игрок ${GAMES - 1}` }));
  });

  test("the messages: 5,000 conversations, and a history of 5,000 read from its newest end", async ({ page }) => {
    await answerGet(page, "/v1/friends", [friend(0), friend(1)]);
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
    // A shorter history for the walk down to its first message: each step
    // draws every message revealed so far, so a walk through 5,000 costs a
    // loaded machine minutes while 450 show the same steps.
    const SHORT = 450;
    await answerGet(
      page,
      "/v1/messages/u1",
      Array.from({ length: SHORT }, (_, i) => message(i, "u1", `сообщение ${i}`)),
    );
    await signIn(page, "/#/messages/u0");
    const bubbles = page.locator(".bubble");
    await expect(bubbles.last()).toContainText("последнее");
    await expect(bubbles.last()).toBeInViewport();
    expect(await longestText(page)).toBeLessThanOrEqual(TEXT_LIMITS.paragraph + 1);
    expect(await page.locator(".chat-item").count()).toBeLessThan(DRAWN_AT_MOST);
    await scrollUntilVisible(page, page.locator(".chat-list"), page.locator(".chat-item", { hasText: `Игрок ${GAMES - 1}` }));

    // Of the 5,000, the newest hundred are drawn; a press adds the hundred before.
    await expect(bubbles).toHaveCount(100);
    const earlier = page.getByRole("button", { name: /^Показать более ранние/ });
    await expect(earlier).toHaveText(`Показать более ранние (${GAMES - 100})`);
    await earlier.click();
    await expect(earlier).toHaveText(`Показать более ранние (${GAMES - 200})`);
    await expect(bubbles).toHaveCount(200);
    await expect(bubbles.first()).toContainText(`сообщение ${GAMES - 200}`);

    // Down to the first message of a shorter history, step by step. The
    // presses go to the button inside the page, one round trip for all of
    // them; after each, a message the page posts to itself arrives once what
    // the press started is drawn.
    await page.goto("/#/messages/u1");
    await expect(bubbles.last()).toContainText(`сообщение ${SHORT - 1}`);
    await expect(bubbles).toHaveCount(100);
    const presses = Math.ceil((SHORT - 100) / 100);
    const steps = await page.evaluate(async (most) => {
      const column = document.querySelector(".chat-messages")!;
      const button = () => [...column.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Показать более ранние"));
      const taken: { bubbles: number; first: string; rest: string | null }[] = [];
      // One press more than needed, should the button stay.
      for (let press = button(); press && taken.length <= most; press = button()) {
        press.click();
        await new Promise<void>((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        });
        const bubbles = column.querySelectorAll(".bubble");
        taken.push({ bubbles: bubbles.length, first: bubbles[0]?.textContent ?? "", rest: button()?.textContent ?? null });
      }
      return taken;
    }, presses);
    // Each adds the hundred before, and the last one what is left, down to the first message.
    expect(steps).toEqual(
      Array.from({ length: presses }, (_, i) => {
        const shown = Math.min(200 + 100 * i, SHORT);
        return {
          bubbles: shown,
          first: expect.stringContaining(`сообщение ${SHORT - shown}`),
          rest: shown < SHORT ? `Показать более ранние (${SHORT - shown})` : null,
        };
      }),
    );
    await expect(bubbles).toHaveCount(SHORT);
    await expect(bubbles.first()).toContainText("сообщение 0");
  });
});
