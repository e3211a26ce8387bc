// The account page against the demo service: profile, avatar, password,
// sessions and the invite link; and a provider sign-in completed by a link.
import path from "node:path";
import type { Page } from "@playwright/test";
import type { DemoService } from "./support/demo-service";
import type { HostStandIn } from "./support/host-stand-in";
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";
import { toastShown, toastsShown } from "./support/toasts";

const ICON = path.resolve(import.meta.dirname, "../../icons/icon.png");

// What the provider's page hands back for a demo identity: the link of the
// launcher's scheme from the service's redirect.
async function providerLink(service: DemoService, identity: string): Promise<string> {
  const response = await fetch(`${service.url}/v1/auth/oauth/google/callback?identity=${identity}&client=launcher`, {
    redirect: "manual",
  });
  return response.headers.get("location")!;
}

async function signInThroughProvider(page: Page, host: HostStandIn, service: DemoService, identity: string) {
  await page.goto("/");
  await page.getByRole("button", { name: "Google" }).click();
  const link = await providerLink(service, identity);
  // The host hands a lone link over twice.
  await host.emit("deep-link", link);
  await host.emit("deep-link", link);
  await expect(page.locator(".shell")).toBeVisible();
}

test("profile: saving the name and bio, uploading a real picture, a refused upload", async ({ page }) => {
  await signIn(page);
  await page.locator(".me").click();
  await expect(page).toHaveURL(/#\/account$/);

  const name = page.getByLabel("Отображаемое имя");
  await name.fill("Новое имя");
  await page.getByLabel("О себе").fill("Пишу <b>код</b>");
  await page.getByRole("button", { name: "Сохранить", exact: true }).click();
  expect((await toastShown(page, "Профиль сохранён")).kind).toBe("success");
  await expect(page.locator(".me")).toContainText("Новое имя");

  await page.getByLabel("Файл аватара").setInputFiles(ICON);
  await expect(page.locator(".me .avatar img")).toHaveAttribute("src", /./);

  await page.getByLabel("Файл аватара").setInputFiles({ name: "note.png", mimeType: "image/png", buffer: Buffer.from("not a picture") });
  expect((await toastShown(page, "Аватар не загружен")).kind).toBe("error");
  await expect(page.locator(".me .avatar img")).toHaveCount(1);

  // Leaving the tab discards unsaved input.
  await name.fill("Не сохранено");
  await page.getByRole("tab", { name: "Безопасность" }).click();
  await page.getByRole("tab", { name: "Профиль" }).click();
  await expect(page.getByLabel("Отображаемое имя")).toHaveValue("Новое имя");
});

test("a provider account sets a password, then changes it", async ({ page, host, service }) => {
  await signInThroughProvider(page, host, service, "maria");

  await page.locator(".me").click();
  await page.getByRole("tab", { name: "Безопасность" }).click();
  await expect(page.getByRole("heading", { name: "Задать пароль" })).toBeVisible();
  await expect(page.getByLabel("Текущий пароль")).toHaveCount(0);
  await page.getByLabel("Новый пароль").fill("first-password");
  await page.getByRole("button", { name: "Сохранить пароль" }).click();
  await toastShown(page, "Пароль задан");
  // The password's answer is the sentinel: the link delivered a second time
  // was taken once, and nothing failed.
  const exchanges = (await service.requests()).filter((r) => r.path === "/v1/auth/oauth/exchange");
  expect(exchanges).toHaveLength(1);
  expect(await toastsShown(page)).toEqual(["Пароль заданТеперь можно входить по почте и паролю, в том числе в Quarvel Studio"]);

  await expect(page.getByRole("heading", { name: "Смена пароля" })).toBeVisible();
  const save = page.getByRole("button", { name: "Сохранить пароль" });
  await page.getByLabel("Новый пароль").fill("second-password");
  await expect(save).toBeDisabled();
  await page.getByLabel("Текущий пароль").fill("first-password");
  await save.click();
  await toastShown(page, "Пароль изменён");
  await expect(page.getByLabel("Текущий пароль")).toHaveValue("");
  await expect(page.getByLabel("Новый пароль")).toHaveValue("");
});

test("ending another session and copying the invite link", async ({ page, service, context }) => {
  // A second session of the same account, from the studio's client.
  await fetch(service.url + "/v1/auth/login", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ login: "demo", password: "quarvel-demo", client: "studio", device_id: "dev-studio" }),
  });
  await signIn(page);
  await page.goto("/#/account");
  await page.getByRole("tab", { name: "Безопасность" }).click();
  const studio = page.locator(".card .row", { hasText: "Quarvel Studio" });
  await expect(studio).toHaveCount(1);
  await expect(page.locator(".card .row", { hasText: "Лаунчер" })).toHaveCount(1);
  await studio.getByRole("button", { name: "Завершить" }).click();
  await expect(studio).toHaveCount(0);
  await expect(page.locator(".card .row", { hasText: "Лаунчер" })).toHaveCount(1);

  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.getByRole("tab", { name: "Пригласить друзей" }).click();
  await expect(page.getByLabel("Ссылка на лаунчер")).toHaveValue(service.url + "/v1/launcher/download");
  await page.getByRole("button", { name: "Копировать" }).click();
  await toastShown(page, "Ссылка скопирована");
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(service.url + "/v1/launcher/download");
});

test("signing out here ends on the sign-in screen", async ({ page, service }) => {
  await signIn(page);
  await page.goto("/#/account");
  await page.getByRole("tab", { name: "Безопасность" }).click();
  await page.getByRole("button", { name: "Выйти здесь" }).click();
  await expect(page.getByRole("heading", { name: "Вход в аккаунт" })).toBeVisible();
  const logout = (await service.requests()).find((r) => r.path === "/v1/auth/logout");
  expect(logout?.body).toMatchObject({ refresh_token: expect.any(String) });
});
