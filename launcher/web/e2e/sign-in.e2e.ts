// Sign-in, registration, providers, e-mail confirmation and password reset
// in the browser preview against the demo service.
import type { Page } from "@playwright/test";
import type { DemoService } from "./support/demo-service";
import { expect, test } from "./fixtures";
import { holdRequests } from "./support/held-requests";
import { toastShown } from "./support/toasts";

const authPosts = async (service: DemoService) =>
  (await service.requests())
    .filter((r) => r.method === "POST" && r.path.startsWith("/v1/auth/"))
    .map((r) => r.path);

async function signIn(page: Page, login: string, password: string) {
  await page.getByLabel("Почта или имя пользователя").fill(login);
  await page.getByLabel("Пароль").fill(password);
  await page.getByRole("button", { name: "Войти" }).click();
}

test.describe("the sign-in form sends only what passes its fields' constraints", () => {
  test("sign-in: any non-empty password, nothing with an empty field", async ({ page, service }) => {
    await page.goto("/");
    for (const [login, password] of [
      ["", "quarvel-demo"],
      ["demo", ""],
    ]) {
      await signIn(page, login, password);
    }

    // This attempt is the sentinel: the ones above would have been sent before it.
    await signIn(page, "demo", "x");
    expect((await toastShown(page, "Не удалось войти")).body).toMatch(/\S/);
    expect(await authPosts(service)).toEqual(["/v1/auth/login"]);
    // The form keeps its values after a failure.
    await expect(page.getByLabel("Почта или имя пользователя")).toHaveValue("demo");
  });

  test("registration: user name pattern, e-mail syntax and password length", async ({ page, service }) => {
    await page.goto("/");
    await page.getByLabel("Пароль").fill("typed first");
    await page.getByRole("link", { name: "Зарегистрируйтесь" }).click();
    await expect(page.getByRole("heading", { name: "Создание аккаунта" })).toBeVisible();
    // The password survives the change of mode.
    await expect(page.getByLabel("Пароль")).toHaveValue("typed first");

    const fill = async (email: string, username: string, password: string) => {
      await page.getByLabel("Почта").fill(email);
      await page.getByLabel("Имя пользователя").fill(username);
      await page.getByLabel("Пароль").fill(password);
      await page.getByRole("button", { name: "Создать аккаунт" }).click();
    };
    for (const [email, username, password] of [
      ["ann@example.com", "ab", "password1"],
      ["ann@example.com", "a".repeat(25), "password1"],
      ["ann@example.com", "ann-k", "password1"],
      ["ann@example.com", "аня", "password1"],
      ["ann@example.com", "ann_k", "1234567"],
      ["not-an-address", "ann_k", "password1"],
    ]) {
      await fill(email, username, password);
    }

    // This registration is the sentinel: the ones above would have been sent before it.
    await fill("ann@example.com", "a".repeat(24), "12345678");
    await expect(page.locator(".shell")).toBeVisible();
    expect(await authPosts(service)).toEqual(["/v1/auth/register"]);
  });
});

test.describe("provider buttons follow the service's list", () => {
  for (const [providers, buttons, divider] of [
    [["google", "discord"], ["Google", "Discord"], true],
    [["discord"], ["Discord"], true],
    [["github"], [], true],
    [[], [], false],
  ] as const) {
    test(`providers ${JSON.stringify(providers)}`, async ({ page, service }) => {
      await service.control("settings", { providers });
      const answered = page.waitForResponse((r) => r.url().endsWith("/v1/auth/providers"));
      await page.goto("/");
      await answered;
      await expect(page.getByRole("heading", { name: "Вход в аккаунт" })).toBeVisible();
      await expect(page.locator(".oauth-row button")).toHaveText([...buttons]);
      await expect(page.getByText("или по почте")).toHaveCount(divider ? 1 : 0);
    });
  }

  // The list that failed while the service was away is asked for again:
  // when the window comes back into focus, and now and then.
  for (const retry of ["focus", "interval"] as const) {
    test(`a failed list is asked for again (${retry}) until the buttons show`, async ({ page, service }) => {
      await service.control("settings", { routes: [{ method: "GET", path: "/v1/auth/providers", status: 503 }] });
      if (retry === "interval") await page.clock.install();
      let answered = 0;
      page.on("response", (r) => void (r.url().endsWith("/v1/auth/providers") && answered++));
      await page.goto("/");
      await expect(page.getByRole("heading", { name: "Вход в аккаунт" })).toBeVisible();
      // The first request and its one retry fail.
      await expect
        .poll(async () => {
          if (retry === "interval") await page.clock.runFor(1_000);
          return answered;
        })
        .toBe(2);
      await expect(page.locator(".oauth-row")).toHaveCount(0);

      // Until the page has taken the failure in, a focus or a due time may
      // find nothing to repeat: both are given again until the buttons show.
      await service.control("settings", { routes: [] });
      const buttons = page.locator(".oauth-row button");
      await expect
        .poll(async () => {
          if (retry === "focus") await page.evaluate(() => window.dispatchEvent(new Event("focus")));
          else await page.clock.runFor(10_000);
          return buttons.count();
        })
        .toBe(2);
      await expect(buttons).toHaveText(["Google", "Discord"]);
      await expect(page.getByText("или по почте")).toHaveCount(1);
    });
  }

  test("the card keeps its place while the buttons are on their way", async ({ page, service }) => {
    for (const size of [{ width: 1320, height: 820 }, { width: 1040, height: 660 }]) {
      await page.setViewportSize(size);
      const held = await holdRequests(page, service.url, "GET", "/v1/auth/providers");
      await page.goto("/");
      await expect(page.getByRole("heading", { name: "Вход в аккаунт" })).toBeVisible();
      await expect.poll(() => held.count()).toBe(1);
      const card = page.locator(".auth-card");
      const field = page.getByLabel("Почта или имя пользователя");
      const before = { card: await card.boundingBox(), field: await field.boundingBox() };
      await expect(page.locator(".oauth-row button")).toHaveCount(0);

      await held.release();
      await expect(page.locator(".oauth-row button")).toHaveText(["Google", "Discord"]);
      expect({ card: await card.boundingBox(), field: await field.boundingBox() }).toEqual(before);
    }
  });

  test("a provider button opens the provider's start page each time it is pressed", async ({ page, service }) => {
    await page.goto("/");
    for (let i = 0; i < 2; i++) {
      const popup = page.waitForEvent("popup");
      await page.getByRole("button", { name: "Discord" }).click();
      expect((await popup).url()).toBe(service.url + "/v1/auth/oauth/discord/start?client=launcher");
    }
  });
});

test("registration, then a wrong and the right confirmation code", async ({ page, service }) => {
  await page.goto("/");
  await page.getByRole("link", { name: "Зарегистрируйтесь" }).click();
  await page.getByLabel("Почта").fill("ivan@example.com");
  await page.getByLabel("Имя пользователя").fill("ivan_p");
  await page.getByLabel("Пароль").fill("long-enough");
  await page.getByRole("button", { name: "Создать аккаунт" }).click();

  const banner = page.locator(".update-banner", { hasText: "Подтвердите почту" });
  await expect(banner).toContainText("ivan@example.com — введите код из письма");
  const field = banner.getByLabel("Код из письма");
  const confirm = banner.getByRole("button", { name: "Подтвердить" });
  await field.fill("12a 3-4");
  await expect(field).toHaveValue("1234");
  await expect(confirm).toBeDisabled();

  const { code } = (await service.control("email-code?email=ivan%40example.com")) as { code: string };
  const wrong = code === "000000" ? "111111" : "000000";
  await field.fill(wrong);
  await confirm.click();
  expect((await toastShown(page, "Код не подошёл")).kind).toBe("error");
  await expect(field).toHaveValue(wrong);

  await field.fill(code);
  await field.press("Enter");
  expect((await toastShown(page, "Почта подтверждена")).body).toBe("Теперь можно запускать игры");
  await expect(banner).toHaveCount(0);
});

test("password reset ends signed in with the new password", async ({ page, service }) => {
  await page.goto("/");
  await page.getByLabel("Почта или имя пользователя").fill("demo@quarvel.local");
  await page.getByRole("link", { name: "Забыли пароль?" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByLabel("Почта аккаунта")).toHaveValue("demo@quarvel.local");
  await dialog.getByRole("button", { name: "Получить код" }).click();
  await toastShown(page, "Код отправлен");

  const { code } = (await service.control("email-code?email=demo%40quarvel.local")) as { code: string };
  await dialog.getByLabel("Код из письма").fill(code);
  await dialog.getByLabel("Новый пароль").fill("1234567");
  await expect(dialog.getByRole("button", { name: "Сменить пароль" })).toBeDisabled();
  await dialog.getByLabel("Новый пароль").fill("new-password-1");
  await dialog.getByRole("button", { name: "Сменить пароль" }).click();

  await expect(page.locator(".shell")).toBeVisible();
  expect((await toastShown(page, "Пароль изменён")).body).toContain("Другие устройства вышли из аккаунта");
  await expect(dialog).toHaveCount(0);
  expect(await authPosts(service)).toEqual(["/v1/auth/password/forgot", "/v1/auth/password/reset", "/v1/auth/login"]);
});

test("a user name in the sign-in field leaves the reset address empty", async ({ page }) => {
  await page.goto("/");
  await page.getByLabel("Почта или имя пользователя").fill("demo");
  await page.getByRole("link", { name: "Забыли пароль?" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByLabel("Почта аккаунта")).toHaveValue("");
  await expect(dialog.getByRole("button", { name: "Получить код" })).toBeDisabled();
});
