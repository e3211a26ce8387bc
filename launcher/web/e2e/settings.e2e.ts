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

  // Empty: nothing is saved, so the next start still has a service to sign
  // in to. (The save of the next address is the sentinel: an empty one
  // would have come before it.)
  const saves = (await host.calls("save_settings")).length;
  await field.fill("");
  await page.getByRole("button", { name: "Сохранить" }).click();

  await service.clearRequests();
  const moved = service.url + "/";
  await field.fill(moved);
  await page.getByRole("button", { name: "Сохранить" }).click();
  await expect(page.locator(".auth-screen")).toBeVisible();
  await expect.poll(() => toastsShown(page)).toEqual(["API изменён", "API изменён"]);
  expect((await host.calls("save_settings")).slice(saves).map((c) => (c.args.settings as Record<string, unknown>).api_url)).toEqual([moved]);
  expect(await host.calls("secret_delete")).toEqual([{ command: "secret_delete", args: { key: "refresh_token" } }]);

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
