// Long lists: every entry can be scrolled to and seen, by the wheel and by
// the keyboard, while the page draws only the entries near the screen.
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";
import { answerGet, friend, scrollUntilVisible, storeGame } from "./support/hostile-data";
import { walkFocus } from "./support/keyboard-walk";

const FRIENDS = 150;
const GAMES = 5_000;

// The lines of the friends list, for a walk by keyboard: a windowed list
// draws six lines beyond the visible ones, eighteen stops ahead of the focus.
const FRIEND_ROWS = { entry: ".friend-row", name: ".semibold", scroller: "main", burst: 15 };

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
    await page.locator(".friend-row", { hasText: "Игрок 0" }).getByRole("button").first().focus();
    // Three stops a line: the name, "Написать", "Удалить из друзей".
    const stops = await walkFocus(page, "Tab", (FRIENDS - 1) * 3, FRIEND_ROWS);
    // The focus stays on a line of the list, never falls back to the page,
    // and every line it reaches is in view.
    expect(stops.filter((stop) => stop.entry === null || !stop.inView)).toEqual([]);
    // It goes through every friend in turn, ending on the last one's name.
    const lines = stops.map((stop) => stop.entry).filter((entry, i, all) => i === 0 || entry !== all[i - 1]);
    expect(lines).toEqual(Array.from({ length: FRIENDS }, (_, i) => `Игрок ${i}`));
    expect(stops.at(-1)).toEqual({ entry: `Игрок ${FRIENDS - 1}`, focused: expect.stringMatching(`^Игрок ${FRIENDS - 1}`), inView: true });
    await expect(page.locator(".friend-row", { hasText: `Игрок ${FRIENDS - 1}` })).toBeInViewport();

    // And back up by one line with Shift+Tab.
    const back = await walkFocus(page, "Shift+Tab", 3, FRIEND_ROWS);
    const previous = `Игрок ${FRIENDS - 2}`;
    expect(back).toEqual([
      { entry: previous, focused: "Удалить из друзей", inView: true },
      { entry: previous, focused: "Написать", inView: true },
      { entry: previous, focused: expect.stringMatching(`^${previous}`), inView: true },
    ]);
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
    const stops = await walkFocus(page, "Tab", 60, { entry: ".game-tile", name: "h3", scroller: "main", burst: 12 });
    // One stop a tile, each in view (four tiles a row here, six rows drawn
    // beyond the visible ones: 24 stops ahead of the focus).
    expect(stops).toEqual(Array.from({ length: 60 }, (_, i) => expect.objectContaining({ entry: `Игра ${i + 1}`, inView: true })));
    const focused = page.locator(".game-tile:focus");
    await expect(focused).toContainText("Игра 60");
    await expect(focused).toBeInViewport();
    await page.keyboard.press("Enter");
    await expect(page).toHaveURL(/#\/games\/game-60$/);
  });
});
