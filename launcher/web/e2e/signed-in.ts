// Opens `path` and signs in through the sign-in screen (the demo account
// unless another is named); resolves once the signed-in shell shows.
import type { Page } from "@playwright/test";
import { expect } from "./fixtures";

export async function signIn(page: Page, path = "/", login = "demo", password = "quarvel-demo") {
  await page.goto(path);
  await page.getByLabel("Почта или имя пользователя").fill(login);
  await page.getByLabel("Пароль").fill(password);
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(page.locator(".shell")).toBeVisible();
}
