// Working the launcher by keyboard, and what the theme draws for it: the
// focus on switches, keys on blocks announced as buttons, dialogs that take
// the focus and give it back, pages that start at their top; monospace
// fields, toasts without compositing and the branch selector.
import type { Locator, Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";
import { toastShown } from "./support/toasts";

const CYAN = "rgb(56, 200, 255)";
const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? null);
const outline = (locator: Locator) =>
  locator.evaluate((element) => {
    const style = getComputedStyle(element);
    return { style: style.outlineStyle, width: style.outlineWidth, color: style.outlineColor, offset: style.outlineOffset };
  });
const installedGame = { slug: "iron-frontier", branch: "stable", version: "1.4.2", build_id: "b", dir: "/games/iron-frontier", complete: true, size: 1 };
const fontOf = (locator: Locator) => locator.evaluate((element) => getComputedStyle(element).fontFamily);

test("a switch reached by keyboard shows the cyan focus outline around its track; one clicked does not", async ({ page }) => {
  await signIn(page, "/#/settings");
  await page.getByLabel("Ограничение скорости, МБ/с").focus();
  await page.keyboard.press("Tab");
  const box = page.getByRole("checkbox", { name: /Сворачивать в трей/ });
  await expect(box).toBeFocused();
  const track = page.locator(".switch", { has: box }).locator("span");
  expect(await outline(track)).toEqual({ style: "solid", width: "2px", color: CYAN, offset: "2px" });

  // The space bar flips it, as it does any check box.
  const before = await box.isChecked();
  await page.keyboard.press("Space");
  await expect(box).toBeChecked({ checked: !before });

  await page.getByText("Уведомления", { exact: true }).click();
  const clicked = page.getByRole("checkbox", { name: /Уведомления/ });
  await expect(clicked).toBeFocused();
  expect((await outline(page.locator(".switch", { has: clicked }).locator("span"))).style).toBe("none");
});

test("code fields are monospace and centred, the invite link monospace, and the invite names no other platform", async ({ page }) => {
  await page.goto("/");
  await page.getByLabel("Почта или имя пользователя").fill("demo@quarvel.local");
  await page.getByRole("link", { name: "Забыли пароль?" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Получить код" }).click();
  const code = dialog.getByLabel("Код из письма");
  await expect(code).toBeFocused();
  const mono = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--mono").trim());
  expect(mono).toMatch(/^"JetBrains Mono"/);
  expect(await fontOf(code)).toBe(mono);
  expect(await code.evaluate((element) => getComputedStyle(element).textAlign)).toBe("center");
  // The password field beside it keeps the interface font.
  expect(await fontOf(dialog.getByLabel("Новый пароль"))).toMatch(/^"Inter Variable"/);
  await page.keyboard.press("Escape");

  await page.getByLabel("Почта или имя пользователя").fill("demo");
  await page.getByLabel("Пароль").fill("quarvel-demo");
  await page.getByRole("button", { name: "Войти" }).click();
  await page.goto("/#/account");
  await page.getByRole("tab", { name: "Пригласить друзей" }).click();
  expect(await fontOf(page.getByLabel("Ссылка на лаунчер"))).toBe(mono);
  await expect(page.getByText("Ссылка всегда ведёт на последнюю версию лаунчера Quarvel.", { exact: true })).toBeVisible();
  await expect(page.locator(".card", { hasText: "Позовите друзей" })).not.toContainText("Windows");
});

test("Space opens a store tile and the account block as Enter does, without scrolling the page", async ({ page }) => {
  await page.setViewportSize({ width: 1040, height: 660 });
  await signIn(page);
  const tile = page.locator(".game-tile").last();
  await tile.scrollIntoViewIfNeeded();
  const title = (await tile.locator("h3").textContent())!;
  await tile.focus();
  await page.keyboard.press("Space");
  await expect(page.getByRole("heading", { level: 1, name: title })).toBeVisible();
  expect(await page.evaluate(() => document.querySelector(".main")!.scrollTop)).toBe(0);

  await page.getByRole("button", { name: /@demo/ }).focus();
  await page.keyboard.press("Space");
  await expect(page.getByRole("heading", { level: 1, name: "Аккаунт" })).toBeVisible();
});

test("dialogs take the focus when they open and give it back when they close: the player and the uninstall question", async ({
  page,
  host,
  service,
}) => {
  await page.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.fulfill({ contentType: "text/html", body: "<p>player</p>" }));
  await service.control("settings", { streams_enabled: true });
  await host.answer("installed_games", { resolve: [installedGame] });
  await signIn(page, "/#/streams");
  const card = page.locator(".stream-card").first();
  await card.focus();
  await page.keyboard.press("Enter");
  const player = page.getByRole("dialog");
  await expect(player).toBeFocused();
  await page.keyboard.press("Tab");
  expect(await focused(page)).toBe("Закрыть");
  await page.keyboard.press("Escape");
  await expect(player).toHaveCount(0);
  await expect(card).toBeFocused();

  await page.goto("/#/games/iron-frontier");
  const trash = page.getByRole("button", { name: "Удалить" });
  await trash.focus();
  await page.keyboard.press("Enter");
  const question = page.getByRole("dialog", { name: "Удалить игру?" });
  await expect(question).toBeFocused();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  expect(await focused(page)).toBe("Отмена");
  await page.keyboard.press("Enter");
  await expect(question).toHaveCount(0);
  await expect(trash).toBeFocused();
  expect(await host.calls("uninstall_game")).toEqual([]);
});

test("every move to another page starts at its top", async ({ page }) => {
  await page.setViewportSize({ width: 1040, height: 660 });
  await signIn(page, "/#/settings");
  const main = page.locator("main.main");
  const scrolled = () => main.evaluate((element) => element.scrollTop);
  await expect(page.getByText("Quarvel Launcher", { exact: false })).toBeVisible();
  await main.evaluate((element) => element.scrollTo(0, element.scrollHeight));
  expect(await scrolled()).toBeGreaterThan(200);

  await page.getByRole("link", { name: "Магазин" }).click();
  await expect(page.locator(".hero")).toBeVisible();
  expect(await scrolled()).toBe(0);

  // Back to the settings, and by the browser's own history.
  await main.evaluate((element) => element.scrollTo(0, element.scrollHeight));
  await page.goBack();
  await expect(page.getByRole("heading", { level: 1, name: "Настройки" })).toBeVisible();
  expect(await scrolled()).toBe(0);
});

test.describe("toasts over the page", () => {
  // Raises an error toast over the sign-in card and answers the colour of
  // its surface, as the page recorded it when it appeared (it leaves after a
  // few seconds, which a loaded machine can spend elsewhere).
  async function raiseToast(page: Page) {
    await page.goto("/");
    await page.getByLabel("Почта или имя пользователя").fill("demo");
    await page.getByLabel("Пароль").fill("wrong-password");
    await page.getByRole("button", { name: "Войти" }).click();
    const shown = await toastShown(page, "Не удалось войти");
    expect(shown.kind).toBe("error");
    return shown.background;
  }

  test("are opaque where the engine paints without compositing", async ({ page }) => {
    // WebKit painting without compositing answers this media feature with false.
    await page.addInitScript(() => {
      const match = window.matchMedia.bind(window);
      window.matchMedia = (query) =>
        query === "(-webkit-transform-3d)" ? ({ ...match(query), matches: false } as MediaQueryList) : match(query);
    });
    expect(await raiseToast(page)).toBe("rgb(22, 31, 60)");
  });

  test("keep their translucent surface where it composites", async ({ page }) => {
    expect(await raiseToast(page)).toBe("rgba(24, 33, 64, 0.88)");
  });
});

test("the branch selector shows the chosen branch and version whole, and looks disabled while the game runs", async ({ page, host }) => {
  await page.setViewportSize({ width: 1040, height: 660 });
  await host.answer("installed_games", { resolve: [installedGame] });
  await signIn(page, "/#/games/iron-frontier");
  const select = page.getByLabel("Ветка");
  await expect(select).toBeEnabled();
  // Cut when narrower than the widest label needs: the width the engine gives it unconstrained.
  const widths = () =>
    select.evaluate((element) => {
      const free = element.cloneNode(true) as HTMLSelectElement;
      free.style.cssText = "width: max-content; min-width: 0; max-width: none; position: absolute; visibility: hidden";
      element.parentElement!.append(free);
      const needed = free.getBoundingClientRect().width;
      free.remove();
      return { shown: element.getBoundingClientRect().width, needed };
    });
  for (const branch of ["stable", "beta"]) {
    await select.selectOption(branch);
    const { shown, needed } = await widths();
    expect(shown).toBeGreaterThanOrEqual(needed);
  }
  expect(await select.evaluate((element) => getComputedStyle(element).opacity)).toBe("1");

  await host.emit("game-state", { slug: "iron-frontier", running: true, exit_code: null, play_seconds: 0 });
  await expect(select).toBeDisabled();
  expect(await select.evaluate((element) => [getComputedStyle(element).opacity, getComputedStyle(element).cursor])).toEqual(["0.45", "not-allowed"]);
});
