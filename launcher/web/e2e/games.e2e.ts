// The store, library and game pages with the host's stand-in: claims,
// installs with progress, cancel, update, verification, branch choice,
// launch and uninstall through scripted host answers and events.
import { isolate } from "../src/format/service-text";
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";
import { toastShown, toastsShown } from "./support/toasts";
import type { DemoService } from "./support/demo-service";

const MIB = 1_048_576;

function installed(slug: string, version: string, branch = "stable") {
  return { slug, branch, version, build_id: `${slug}-${version}`, dir: `/games/${slug}`, complete: true, size: 12 * MIB };
}

// The report of an install or verification that found everything in place.
const NOTHING_DONE = { downloaded_files: 0, downloaded_bytes: 0, removed_files: 0, repaired: [] };

function progress(over: Record<string, unknown>) {
  return {
    phase: "downloading",
    checked_files: 4,
    total_files: 4,
    downloaded_bytes: 5 * MIB,
    download_total_bytes: 10 * MIB,
    bytes_per_sec: MIB,
    ...over,
  };
}

async function answerRoute(service: DemoService, method: string, path: string, status: number, body: unknown = null) {
  await service.control("settings", { routes: [{ method, path, status, body }] });
}

test("a free game is added to the library, shows so in the store and can then be installed", async ({ page, host, service }) => {
  await signIn(page);
  const tile = page.locator(".game-tile", { has: page.getByRole("heading", { name: "Nebula Drift" }) });
  await expect(tile.locator(".badge")).toHaveText("Бесплатно");
  await tile.click();
  await page.getByRole("button", { name: "Добавить в библиотеку" }).click();
  await toastShown(page, "Добавлено в библиотеку");
  await expect(page.getByRole("button", { name: /^Установить · / })).toBeVisible();
  const claims = (await service.requests()).filter((r) => r.method === "POST" && r.path === "/v1/games/nebula-drift/claim");
  expect(claims).toHaveLength(1);
  // The store's list, still fresh in the cache, is fetched again.
  await page.getByRole("link", { name: "Магазин", exact: true }).click();
  await expect(tile.locator(".badge")).toHaveText("В библиотеке");
  await page.getByRole("link", { name: "Библиотека", exact: true }).click();
  await expect(page.locator(".game-tile").getByRole("heading", { name: "Nebula Drift" })).toBeVisible();
  expect(await host.calls("install_game")).toEqual([]);
});

test("an unknown game shows the not-found page with the way back to the store", async ({ page, host: _ }) => {
  await signIn(page, "/#/games/no-such-game");
  await expect(page.getByRole("heading", { name: "Игра не найдена" })).toBeVisible();
  await page.getByRole("button", { name: "В магазин" }).click();
  await expect(page.getByRole("heading", { level: 1, name: "Iron Frontier" })).toBeVisible();
});

test("an install shows its progress in the bar and the sidebar, is cancelled, runs again and the game plays", async ({
  page,
  host,
}) => {
  await host.answer("install_game", "hold");
  await signIn(page, "/#/games/iron-frontier");
  const bar = page.locator(".action-bar");
  const widget = page.locator(".sidebar .downloads");

  await page.getByRole("button", { name: /^Установить · / }).click();
  await expect(bar.getByText("Подготовка…")).toBeVisible();
  await expect(bar.getByRole("button", { name: "Отменить" })).toHaveCount(0);

  await host.emit("install-progress", { slug: "iron-frontier", progress: progress({ phase: "checking", checked_files: 1 }) });
  await expect(bar.getByText("Проверка файлов 1/4")).toBeVisible();
  await expect(widget.getByText("25%")).toBeVisible();

  await host.emit("install-progress", { slug: "iron-frontier", progress: progress({}) });
  await expect(bar.getByText("Загрузка 5.0 МБ из 10.0 МБ")).toBeVisible();
  await expect(bar.getByText("1.0 МБ/с · ~1 мин")).toBeVisible();
  await expect(widget.getByText("iron-frontier")).toBeVisible();
  await expect(widget.getByText("50%")).toBeVisible();
  await expect(widget.getByText("5.0 МБ из 10.0 МБ · 1.0 МБ/с")).toBeVisible();

  await bar.getByRole("button", { name: "Отменить" }).click();
  await expect.poll(() => host.calls("cancel_install")).toEqual([{ command: "cancel_install", args: { slug: "iron-frontier" } }]);
  await host.settle("install_game", { reject: { kind: "cancelled" } });
  await expect(page.getByRole("button", { name: /^Установить · / })).toBeVisible();
  await expect(widget).toHaveCount(0);

  await page.getByRole("button", { name: /^Установить · / }).click();
  await host.answer("installed_games", { resolve: [installed("iron-frontier", "1.4.2")] });
  await host.settle("install_game", { resolve: { downloaded_files: 3, downloaded_bytes: 10 * MIB, removed_files: 0, repaired: [] } });
  expect(await toastShown(page, "Готово к игре")).toMatchObject({ kind: "success", body: "iron-frontier 1.4.2" });
  // The finished install is the sentinel for the cancelled one before it.
  expect((await toastsShown(page)).filter((t) => t.startsWith("Не удалось установить"))).toEqual([]);

  const installs = await host.calls("install_game");
  expect(installs).toHaveLength(2);
  for (const { args } of installs) {
    expect(args).toMatchObject({ manifest: { game: "iron-frontier", branch: "stable", version: "1.4.2" }, verify: false });
    expect(typeof args.publicKey).toBe("string");
  }

  await page.getByRole("button", { name: "Играть" }).click();
  await expect.poll(async () => (await host.calls("launch_game")).length).toBe(1);
  const [launch] = await host.calls("launch_game");
  expect(launch.args.args).toMatchObject({ slug: "iron-frontier", title: "Iron Frontier" });
  await host.emit("game-state", { slug: "iron-frontier", running: true, exit_code: null, play_seconds: 0 });
  await expect(page.getByRole("button", { name: "Игра запущена" })).toBeDisabled();
  await expect(page.getByRole("button", { name: "Удалить" })).toBeDisabled();
  await host.emit("game-state", { slug: "iron-frontier", running: false, exit_code: 0, play_seconds: 75 });
  await expect(page.getByRole("button", { name: "Играть" })).toBeEnabled();
});

test("an installed game is updated, follows a branch choice, is verified and uninstalled", async ({ page, host }) => {
  await host.answer("installed_games", { resolve: [installed("iron-frontier", "1.4.1")] });
  await host.answer("install_game", "hold");
  // The host passes the system's own text on.
  await host.answer("open_game_dir", { reject: { kind: "other", message: "No such file or directory (os error 2)" } });
  await signIn(page, "/#/games/iron-frontier");
  const bar = page.locator(".action-bar");

  await page.getByRole("button", { name: "Обновить до " + isolate("1.4.2") }).click();
  await expect(bar.getByRole("button", { name: "Удалить" })).toHaveCount(0);
  await host.answer("installed_games", { resolve: [installed("iron-frontier", "1.4.2")] });
  await host.settle("install_game", { resolve: NOTHING_DONE });
  await expect(page.getByRole("button", { name: "Играть" })).toBeVisible();

  await page.getByLabel("Ветка").selectOption("beta");
  await expect(page.getByRole("button", { name: "Обновить до " + isolate("1.5.0-beta.3") })).toBeVisible();
  const saves = await host.calls("save_settings");
  expect(saves.at(-1)?.args.settings).toMatchObject({ branches: { "iron-frontier": "beta" } });
  await page.getByLabel("Ветка").selectOption("stable");
  await expect(page.getByRole("button", { name: "Играть" })).toBeVisible();

  await page.getByRole("button", { name: "Открыть папку" }).click();
  expect(await toastShown(page, "Не удалось открыть папку")).toMatchObject({
    kind: "error",
    body:
      "Папка игры не найдена: возможно, её удалили или переместили. Проверьте файлы игры или установите её заново." +
      " Подробности: No such file or directory (os error 2)",
  });

  await page.getByRole("button", { name: "Проверить файлы" }).click();
  await expect(bar.getByText("Проверка файлов…")).toBeVisible();
  await host.settle("install_game", { resolve: NOTHING_DONE });
  await toastShown(page, "Проверка завершена");
  const verifies = (await host.calls("install_game")).map((c) => c.args.verify);
  expect(verifies).toEqual([false, true]);

  await page.getByRole("button", { name: "Удалить" }).click();
  const dialog = page.getByRole("dialog", { name: "Удалить игру?" });
  await expect(dialog.getByText("Файлы «Iron Frontier» будут удалены с компьютера.", { exact: false })).toBeVisible();
  await host.answer("installed_games", { resolve: [] });
  await dialog.getByRole("button", { name: "Удалить" }).click();
  await toastShown(page, "Игра удалена");
  expect(await host.calls("uninstall_game")).toEqual([{ command: "uninstall_game", args: { slug: "iron-frontier" } }]);
  await expect(page.getByRole("button", { name: /^Установить · / })).toBeVisible();
});

test("the library counts installed games outside it and filters down to installed ones", async ({ page, host }) => {
  await host.answer("installed_games", { resolve: [installed("iron-frontier", "1.4.1"), installed("ghost-game", "0.1")] });
  await host.answer("running_games", { resolve: ["iron-frontier"] });
  await signIn(page, "/#/library");
  await expect(page.getByRole("tab", { name: "Все (3)" })).toBeVisible();
  await page.getByRole("tab", { name: "Установленные (2)" }).click();
  const tiles = page.locator(".game-tile");
  await expect(tiles).toHaveCount(1);
  await expect(tiles.getByText("Запущена")).toBeVisible();
  await tiles.click();
  await expect(page).toHaveURL(/#\/games\/iron-frontier$/);
});

test("a failing library shows the empty library with the way to the store", async ({ page, host: _, service }) => {
  await answerRoute(service, "GET", "/v1/library", 500);
  await signIn(page, "/#/library");
  await expect(page.getByRole("heading", { name: "Библиотека пуста" })).toBeVisible();
  await page.getByRole("button", { name: "Открыть магазин" }).click();
  await expect(page).toHaveURL(/#\/$/);
});

const hostile = 'x") ; background-image: url("http://127.0.0.1:9/steal';
const oneGame = [
  {
    id: "g1",
    slug: "solo",
    title: "Solo",
    tagline: "Одна игра",
    cover_url: null,
    hero_url: hostile,
    owned: false,
    is_free: true,
    price_kopecks: 0,
    multiplayer: true,
  },
];
const fiveEvents = Array.from({ length: 5 }, (_, i) => ({
  id: `e${i}`,
  title: `Турнир ${i + 1}`,
  description: null,
  url: null,
  starts_at: new Date(Date.now() + (i + 2) * 86_400_000).toISOString(),
  ends_at: new Date(Date.now() + (i + 3) * 86_400_000).toISOString(),
  game: null,
}));

test("a catalogue of one game shows it as the banner and the only tile, its picture never in style text", async ({
  page,
  host: _,
  service,
}) => {
  await answerRoute(service, "GET", "/v1/games", 200, oneGame);
  await signIn(page);
  const hero = page.locator(".hero");
  await expect(hero.getByRole("heading", { level: 1, name: "Solo" })).toBeVisible();
  await expect(hero.getByRole("button", { name: "Играть бесплатно" })).toBeVisible();
  await expect(hero.getByText("Бесплатно", { exact: true })).toBeVisible();
  await expect(hero.getByText("Онлайн")).toBeVisible();
  await expect(hero.locator("img")).toHaveAttribute("src", hostile);
  const styled = await page.evaluate(() => [...document.querySelectorAll("[style]")].map((e) => e.getAttribute("style")).join("\n"));
  expect(styled).not.toContain("steal");
  await expect(page.locator(".game-tile")).toHaveCount(1);
  await hero.click();
  await expect(page).toHaveURL(/#\/games\/solo$/);
});

test("five events show the first three, and the events button leads to the news", async ({ page, host: _, service }) => {
  await answerRoute(service, "GET", "/v1/events", 200, fiveEvents);
  await signIn(page);
  await expect(page.getByRole("heading", { name: "Турнир 3" })).toBeVisible();
  await expect(page.getByRole("heading", { name: /^Турнир / })).toHaveCount(3);
  await page.getByRole("button", { name: "Все события" }).click();
  await expect(page).toHaveURL(/#\/news$/);
});

for (const [name, status, body] of [
  ["an empty catalogue", 200, []],
  ["a failing catalogue", 500, null],
] as const) {
  test(`${name} shows the empty state and still the events and news`, async ({ page, host: _, service }) => {
    await answerRoute(service, "GET", "/v1/games", status, body);
    await signIn(page);
    await expect(page.getByRole("heading", { name: "Игры скоро появятся" })).toBeVisible();
    await expect(page.getByText("Студия готовит первые релизы. Загляните позже!")).toBeVisible();
    await expect(page.getByRole("heading", { name: "Новости", exact: true })).toBeVisible();
    await expect(page.getByText("Ближайшие события")).toBeVisible();
    await expect(page.getByRole("heading", { name: "Все игры" })).toHaveCount(0);
  });
}

test("the game page's header stays put while an install starts and shows its progress", async ({ page, host }) => {
  await host.answer("install_game", "hold");
  await signIn(page, "/#/games/iron-frontier");
  const bar = page.locator(".action-bar");
  const body = page.locator(".game-body");
  await expect(page.getByRole("button", { name: /^Установить · / })).toBeVisible();
  const place = async () => ({ bar: await bar.boundingBox(), body: (await body.boundingBox())?.y });
  const before = await place();

  await page.getByRole("button", { name: /^Установить · / }).click();
  await expect(bar.getByText("Подготовка…")).toBeVisible();
  expect(await place()).toEqual(before);
  await host.emit("install-progress", { slug: "iron-frontier", progress: progress({}) });
  await expect(bar.getByText("Загрузка 5.0 МБ из 10.0 МБ")).toBeVisible();
  expect(await place()).toEqual(before);
  // The box holds all of its content in that place.
  const box = bar.locator(".install-box");
  expect(await box.evaluate((b) => b.scrollHeight - b.clientHeight)).toBe(0);
  await host.settle("install_game", { reject: { kind: "cancelled" } });
});

test("after an uninstall by keyboard the focus is on the game's main button", async ({ page, host }) => {
  await host.answer("installed_games", { resolve: [installed("iron-frontier", "1.4.2")] });
  await signIn(page, "/#/games/iron-frontier");
  await page.getByRole("button", { name: "Удалить" }).focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Удалить игру?" });
  await dialog.getByRole("button", { name: "Удалить" }).focus();
  await host.answer("installed_games", { resolve: [] });
  await page.keyboard.press("Enter");
  const install = page.getByRole("button", { name: /^Установить · / });
  await expect(install).toBeFocused();
  // The next Tab goes on from there, to the bar's next control.
  await page.keyboard.press("Tab");
  await expect(page.getByLabel("Ветка")).toBeFocused();
});

test("the game page's tagline runs on one block cut at three lines, a line separator in it a space", async ({ page, host: _ }) => {
  const tagline = "Слоган\u2028о " + "далёких звёздах ".repeat(125);
  await page.route(
    (url) => url.pathname === "/v1/games/iron-frontier",
    async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, json: { ...(await response.json()), tagline } });
    },
  );
  await signIn(page, "/#/games/iron-frontier");
  const shown = page.locator(".game-hero .tagline");
  await expect(shown.locator("bdi")).toHaveText(/^Слоган о далёких звёздах/);
  const { height, line } = await shown.evaluate((p) => ({
    height: p.getBoundingClientRect().height,
    line: parseFloat(getComputedStyle(p).lineHeight),
  }));
  expect(height).toBeGreaterThan(2.5 * line);
  expect(height).toBeLessThan(3.5 * line);
});

test("a game removed outside the launcher is shown as not installed once a launch finds it gone", async ({ page, host }) => {
  await host.answer("installed_games", { resolve: [installed("iron-frontier", "1.4.2")] });
  await host.answer("launch_game", { reject: { kind: "not_installed" } });
  await signIn(page, "/#/games/iron-frontier");
  await expect(page.getByText("Установлено")).toBeVisible();
  const reads = (await host.calls("installed_games")).length;

  await host.answer("installed_games", { resolve: [] });
  await page.getByRole("button", { name: "Играть" }).click();
  expect(await toastShown(page, "Не удалось запустить")).toMatchObject({ kind: "error", body: "Игра не установлена" });
  // The lists were read again before the failure was shown.
  expect(await host.calls("installed_games")).toHaveLength(reads + 1);
  await expect(page.getByRole("button", { name: /^Установить · / })).toBeVisible();
  await expect(page.getByText("Установлено")).toHaveCount(0);
});
