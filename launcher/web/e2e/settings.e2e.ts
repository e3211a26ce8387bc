// The settings page against the demo service: the download fields, the
// developer card by role, the footer, the controls outside the launcher,
// and a change of the service address, which ends the session first.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";
import type { HostStandIn } from "./support/host-stand-in";
import { toastsShown } from "./support/toasts";

async function openSettings(page: Page, login = "demo", password = "quarvel-demo") {
  await signIn(page, "/#/settings", login, password);
  await expect(page.getByRole("heading", { level: 1, name: "Настройки" })).toBeVisible();
}

async function lastSaved(host: HostStandIn): Promise<Record<string, unknown>> {
  const saves = await host.calls("save_settings");
  return (saves.at(-1)?.args.settings ?? {}) as Record<string, unknown>;
}

test("the download fields save what they hold at once; a refused save shows the old value", async ({ page, host }) => {
  await openSettings(page);
  const downloads = page.getByLabel("Потоков загрузки");
  const speed = page.getByLabel("Ограничение скорости, МБ/с");
  await expect(downloads).toHaveValue("6");
  await expect(speed).toHaveValue("");

  for (const [typed, saved] of [
    ["40", 40],
    ["", 6],
    ["3", 3],
    ["0", 6],
  ] as const) {
    await downloads.fill(typed);
    await expect.poll(async () => (await lastSaved(host)).concurrency).toBe(saved);
    // What was typed stays while the field has the focus; then the stored value.
    await expect(downloads).toHaveValue(typed);
    await downloads.blur();
    await expect(downloads).toHaveValue(String(saved));
  }

  // Typed key by key, as a user does.
  await speed.pressSequentially("2.5");
  await expect.poll(async () => (await lastSaved(host)).max_mbps).toBe(2.5);
  await expect(speed).toHaveValue("2.5");
  await speed.fill("");
  await expect.poll(async () => (await lastSaved(host)).max_mbps).toBe(null);
  await expect(speed).toHaveValue("");
  expect(await lastSaved(host)).toMatchObject({ concurrency: 6, max_mbps: null, close_to_tray: true, branches: {} });

  // The host takes only non-negative whole numbers of downloads. The save
  // after the refused one is the sentinel: saves run one after another, so
  // the refusal was handled (and would have said so) before it.
  await host.answer("save_settings", { reject: "invalid type: floating point `2.5`, expected u32" }, { resolve: null });
  const before = (await host.calls("save_settings")).length;
  await downloads.fill("2.5");
  await expect.poll(async () => (await host.calls("save_settings")).length).toBe(before + 1);
  await expect(downloads).toHaveValue("6");
  await downloads.fill("4");
  await expect.poll(async () => (await lastSaved(host)).concurrency).toBe(4);
  await expect(downloads).toHaveValue("4");
  expect(await toastsShown(page)).toEqual([]);
});

test("digits typed while saves are answered late stay as typed; a number half typed saves nothing", async ({ page, host }) => {
  await openSettings(page);
  const downloads = page.getByLabel("Потоков загрузки");
  await expect(downloads).toHaveValue("6");
  const saved = async () => (await host.calls("save_settings")).map((c) => (c.args.settings as { concurrency: number }).concurrency);
  // The host writes and syncs the settings file on every save.
  await host.answer("save_settings", "hold");
  await downloads.press("Control+a");
  await downloads.pressSequentially("12");
  await expect(downloads).toHaveValue("12");
  await host.settle("save_settings", { resolve: null });
  await host.settle("save_settings", { resolve: null });
  await expect.poll(saved).toEqual([1, 12]);
  await expect(downloads).toHaveValue("12");

  // "-" is no number yet; the save of "-3" comes next, with none before it.
  await downloads.press("Control+a");
  await downloads.press("-");
  await downloads.press("3");
  await expect(downloads).toHaveValue("-3");
  await host.settle("save_settings", { reject: "invalid type: integer `-3`, expected u32" });
  expect(await saved()).toEqual([1, 12, -3]);
  await expect(downloads).toHaveValue("12");
  await downloads.blur();
  await expect(downloads).toHaveValue("12");
});

test("the switches save their settings; turning the star field off removes it", async ({ page, host }) => {
  await openSettings(page);
  await expect(page.locator("canvas.qv-starfield")).toHaveCount(1);
  const starfield = page.getByRole("checkbox", { name: /Звёздное небо/ });
  await expect(starfield).toBeChecked();
  await page.getByText("Звёздное небо").click();
  await expect(starfield).not.toBeChecked();
  await expect(page.locator("canvas.qv-starfield")).toHaveCount(0);
  expect(await lastSaved(host)).toMatchObject({ starfield: false });

  await page.getByText("Сворачивать в трей при закрытии").click();
  await expect.poll(async () => (await lastSaved(host)).close_to_tray).toBe(false);
  await expect(page.getByText("Запускать вместе с Windows")).toHaveCount(0);
  expect(await host.calls()).toContainEqual({ command: "autostart.is_enabled", args: {} });
});

test.describe("the developer card follows the role", () => {
  for (const [login, password, shown] of [
    ["demo", "quarvel-demo", true],
    ["egor_dev", "quarvel-pass", true],
    ["anna_k", "quarvel-pass", false],
  ] as const) {
    test(login, async ({ page, host: _ }) => {
      await openSettings(page, login, password);
      await expect(page.getByText("Quarvel Launcher 0.1.0 · windows x86_64 · ключ платформы закреплён")).toBeVisible();
      await expect(page.getByRole("heading", { name: "Для разработчиков" })).toHaveCount(shown ? 1 : 0);
    });
  }
});

test("outside the launcher the folder button is disabled and start with the system shows off", async ({ page }) => {
  await openSettings(page);
  await expect(page.getByRole("button", { name: "Изменить" })).toBeDisabled();
  await expect(page.getByRole("checkbox", { name: /Запускать вместе с системой/ })).not.toBeChecked();
  const footer = page.locator(".page > p.small.faint");
  await expect(footer).toContainText("Quarvel Launcher 1.0.0-preview");
  expect(await footer.evaluate((p) => p.textContent)).toBe("Quarvel Launcher 1.0.0-preview · browser ");
});

test("a new service address ends the session before anything reaches it", async ({ page, host, service }) => {
  await openSettings(page);
  const field = page.getByLabel("Адрес API");
  await expect(field).toHaveValue(service.url);

  // Unchanged: the session goes on.
  await page.getByRole("button", { name: "Сохранить" }).click();
  await expect.poll(() => toastsShown(page)).toEqual(["API изменён"]);
  await expect(page.locator(".shell")).toBeVisible();

  // Empty or not a web address: refused and nothing saved, so the next start
  // still has a service to sign in to.
  const saves = (await host.calls("save_settings")).length;
  for (const typed of ["", "ftp://127.0.0.1/"]) {
    await field.fill(typed);
    await page.getByRole("button", { name: "Сохранить" }).click();
  }
  const refusals = async () => (await toastsShown(page)).filter((t) => t.startsWith("Адрес не сохранён"));
  await expect.poll(refusals).toHaveLength(2);
  expect((await refusals())[0]).toContain("Адрес API должен начинаться с http:// или https://");
  expect((await host.calls("save_settings")).length).toBe(saves);
  await expect(page.locator(".shell")).toBeVisible();

  const kept = JSON.parse(String((await host.calls("secret_set")).at(-1)?.args.value));
  expect(kept).toEqual({ api_url: service.url, refresh_token: expect.any(String) });
  await service.clearRequests();
  const moved = service.url + "/";
  await field.fill(moved);
  await page.getByRole("button", { name: "Сохранить" }).click();
  await expect(page.locator(".auth-screen")).toBeVisible();
  await expect.poll(async () => (await toastsShown(page)).filter((t) => t === "API изменён")).toHaveLength(2);
  expect((await host.calls("save_settings")).slice(saves).map((c) => (c.args.settings as Record<string, unknown>).api_url)).toEqual([moved]);
  expect(await host.calls("secret_delete")).toEqual([{ command: "secret_delete", args: { key: "refresh_token" } }]);
  // The old address was told to end the session; its refresh token is dead there.
  await expect.poll(async () => (await service.requests()).map((r) => [r.method, r.path, r.body])).toContainEqual([
    "POST",
    "/v1/auth/logout",
    { refresh_token: kept.refresh_token },
  ]);
  const refreshed = await fetch(service.url + "/v1/auth/refresh", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ refresh_token: kept.refresh_token }),
  });
  expect(refreshed.status).toBe(401);

  // Signing in again reaches the service at its new address; nothing before
  // that sign-in carried the ended session's token there.
  await page.getByLabel("Почта или имя пользователя").fill("demo");
  await page.getByLabel("Пароль").fill("quarvel-demo");
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(page.getByRole("heading", { level: 1, name: "Настройки" })).toBeVisible();
  await expect(page.getByLabel("Адрес API")).toHaveValue(moved);
  const sent = await service.requests();
  const signedIn = sent.findIndex((r) => r.method === "POST" && r.path === "/v1/auth/login");
  expect(signedIn).toBeGreaterThanOrEqual(0);
  expect(sent.slice(0, signedIn).filter((r) => r.headers.authorization)).toEqual([]);
});
