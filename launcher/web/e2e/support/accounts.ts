// Signing the page in, and acting as another account straight through the
// service's API (as a second player would from another computer).
import { expect, type Page } from "@playwright/test";
import type { DemoService } from "./demo-service";

// Opens `path` and signs in through the sign-in screen (the demo account
// unless another is named); resolves once the signed-in shell shows.
export async function signIn(page: Page, path = "/", login = "demo", password = "quarvel-demo"): Promise<void> {
  await page.goto(path);
  await page.getByLabel("Почта или имя пользователя").fill(login);
  await page.getByLabel("Пароль").fill(password);
  await page.getByRole("button", { name: "Войти" }).click();
  await expect(page.locator(".shell")).toBeVisible();
}

// Open real-time sockets of one user at the service.
export async function sockets(service: DemoService, username = "demo"): Promise<number> {
  const answer = (await service.control("connections")) as { users: Record<string, { sockets: number }> };
  return answer.users[username]?.sockets ?? 0;
}

export interface OtherAccount {
  id: string;
  call(method: string, path: string, body?: unknown): Promise<unknown>;
}

export async function otherAccount(service: DemoService, login: string, password = "quarvel-pass"): Promise<OtherAccount> {
  const signedIn = await fetch(service.url + "/v1/auth/login", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ login, password, client: "launcher", device_id: "dev-" + "0".repeat(32) }),
  }).then((r) => r.json() as Promise<{ access_token: string; user: { id: string } }>);
  return {
    id: signedIn.user.id,
    async call(method, path, body) {
      const response = await fetch(service.url + path, {
        method,
        headers: { authorization: "Bearer " + signedIn.access_token, "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
      return response.status === 204 ? null : response.json();
    },
  };
}

// The requests that the page made, as "METHOD path" lines (query left out).
export async function calls(service: DemoService, method?: string, path?: string | RegExp): Promise<string[]> {
  return (await service.requests())
    .filter((r) => (method === undefined || r.method === method) && (path === undefined || (typeof path === "string" ? r.path === path : path.test(r.path))))
    .map((r) => r.method + " " + r.path);
}
