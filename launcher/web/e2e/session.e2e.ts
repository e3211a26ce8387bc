// The session and the service it belongs to, in the built front end with the
// host's stand-in (its settings and keyring) against the demo service: the
// stored refresh token goes only to the service that issued it (which is told
// when the settings name another), a redirect carries nothing on, a start
// without settings offers to try again, and a sign-out that the keyring
// refuses still signs out.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Page } from "@playwright/test";
import { expect, previewSettings, test } from "./fixtures";
import { signIn } from "./support/accounts";
import { toastShown } from "./support/toasts";
import type { DemoService } from "./support/demo-service";
import type { HostStandIn } from "./support/host-stand-in";
import type { LauncherSettings } from "../src/bridge/host-records";

const entry = (apiUrl: string, token: string) => JSON.stringify({ api_url: apiUrl, refresh_token: token });

// The host's settings, without the key that only get_settings adds.
function hostSettings(service: DemoService, apiUrl = service.url): LauncherSettings {
  const { effective_library_dir: _, ...settings } = previewSettings(service);
  return { ...settings, api_url: apiUrl };
}

// A service address of the test's own that answers every request with
// `status` and `headers` and records what it was sent; it lets the browser's
// preflights through.
async function loopbackService(status: number, headers: (path: string) => Record<string, string> = () => ({})) {
  const seen: string[] = [];
  const bodies: string[] = [];
  const server: Server = createServer((request, response) => {
    const cors = {
      "access-control-allow-origin": "*",
      "access-control-allow-methods": "GET, POST, PATCH, DELETE",
      "access-control-allow-headers": "authorization, content-type",
    };
    if (request.method === "OPTIONS") {
      request.resume();
      response.writeHead(204, cors).end();
      return;
    }
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      seen.push(request.method + " " + request.url);
      bodies.push(Buffer.concat(chunks).toString());
      response.writeHead(status, { ...cors, ...headers(request.url ?? "") }).end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: "http://127.0.0.1:" + (server.address() as AddressInfo).port,
    seen,
    // What was sent: the request line and its body.
    sent: () => seen.map((line, i) => [line, bodies[i]]),
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

// A service address that answers everything with a redirect to `target`
// (the same path), as a misconfigured or hostile proxy might.
const redirecting = (target: string, status: number) => loopbackService(status, (path) => ({ location: target + path }));

const posts = async (service: DemoService, path: string) =>
  (await service.requests()).filter((r) => r.method === "POST" && r.path === path);

// A refresh token that the demo service issued, straight through its API.
async function issuedToken(service: DemoService): Promise<string> {
  const answer = await fetch(service.url + "/v1/auth/login", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ login: "demo", password: "quarvel-demo", client: "launcher", device_id: "dev-" + "0".repeat(32) }),
  });
  return ((await answer.json()) as { refresh_token: string }).refresh_token;
}

async function storedEntries(host: HostStandIn): Promise<unknown[]> {
  return (await host.calls("secret_set")).map((call) => JSON.parse(String(call.args.value)));
}

const signInScreen = (page: Page) => page.getByRole("heading", { name: "Вход в аккаунт" });

test("a redirect from the service is a failure: neither the stored token nor a password reaches where it points", async ({
  page,
  host,
  service,
}) => {
  const proxy = await redirecting(service.url, 307);
  try {
    await host.answer("get_settings", { resolve: hostSettings(service, proxy.url) });
    await host.answer("secret_get", { resolve: entry(proxy.url, "kept-secret") }, { resolve: null });
    await page.goto("/");
    // The refresh failed at the redirect: the token is gone and the sign-in screen shows.
    await expect(signInScreen(page)).toBeVisible();
    expect(proxy.seen).toContain("POST /v1/auth/refresh");
    expect(await host.calls("secret_delete")).toEqual([{ command: "secret_delete", args: { key: "refresh_token" } }]);

    await page.getByLabel("Почта или имя пользователя").fill("demo");
    await page.getByLabel("Пароль").fill("quarvel-demo");
    await page.getByRole("button", { name: "Войти" }).click();
    await toastShown(page, "Не удалось войти");
    expect(proxy.seen).toContain("POST /v1/auth/login");
    // Each request failed before it settled, so anything followed would be logged by now.
    expect(await posts(service, "/v1/auth/refresh")).toEqual([]);
    expect(await posts(service, "/v1/auth/login")).toEqual([]);
  } finally {
    await proxy.close();
  }
});

test.describe("the stored token at start", () => {
  // The settings file names this service since the token was stored.
  test("one that another service issued goes back to that one, and is deleted without being sent here", async ({
    page,
    host,
    service,
  }) => {
    const issuer = await loopbackService(204);
    try {
      await host.answer("secret_get", { resolve: entry(issuer.url, "issued-there") }, { resolve: null });
      await page.goto("/");
      await expect(signInScreen(page)).toBeVisible();
      expect(await host.calls("secret_delete")).toEqual([{ command: "secret_delete", args: { key: "refresh_token" } }]);
      await expect.poll(issuer.sent).toEqual([["POST /v1/auth/logout", JSON.stringify({ refresh_token: "issued-there" })]]);
      // The sign-in screen asked the service for its providers after the start had given up on the token.
      await expect.poll(async () => (await service.requests()).some((r) => r.path === "/v1/auth/providers")).toBe(true);
      expect(await posts(service, "/v1/auth/refresh")).toEqual([]);
    } finally {
      await issuer.close();
    }
  });

  // An earlier version kept the token alone; it counts as issued by the
  // address the program is built with, which this service is not.
  test("a bare one of an earlier version is deleted without being sent anywhere", async ({ page, host, service }) => {
    await host.answer("secret_get", { resolve: await issuedToken(service) }, { resolve: null });
    await service.clearRequests();
    await page.goto("/");
    await expect(signInScreen(page)).toBeVisible();
    expect(await host.calls("secret_delete")).toEqual([{ command: "secret_delete", args: { key: "refresh_token" } }]);
    await expect.poll(async () => (await service.requests()).some((r) => r.path === "/v1/auth/providers")).toBe(true);
    expect(await posts(service, "/v1/auth/refresh")).toEqual([]);
    expect(await posts(service, "/v1/auth/logout")).toEqual([]);
    expect(await storedEntries(host)).toEqual([]);
  });
});

for (const failing of ["get_settings", "device_id"] as const) {
  test(`a start whose ${failing} fails offers to try again, and signs in nowhere meanwhile`, async ({ page, host, service }) => {
    const elsewhere: string[] = [];
    page.on("request", (request) => {
      if (!request.url().startsWith(service.url) && new URL(request.url()).port === "8000") elsewhere.push(request.url());
    });
    await host.answer(failing, { reject: "settings.json: Отказано в доступе" }, { resolve: failing === "get_settings" ? hostSettings(service) : "dev-0123456789abcdef0123456789abcdef" });
    await page.goto("/");
    const failure = page.getByRole("alert");
    await expect(failure.getByRole("heading", { name: "Не удалось запустить лаунчер" })).toBeVisible();
    await expect(failure).toContainText("Лаунчер не смог прочитать свои настройки или сохранённый вход.");
    await expect(failure).toContainText("Подробности: settings.json: Отказано в доступе");
    await expect(page.getByLabel("Пароль")).toHaveCount(0);

    await failure.getByRole("button", { name: "Повторить" }).click();
    await expect(signInScreen(page)).toBeVisible();
    await page.getByLabel("Почта или имя пользователя").fill("demo");
    await page.getByLabel("Пароль").fill("quarvel-demo");
    await page.getByRole("button", { name: "Войти" }).click();
    await expect(page.locator(".shell")).toBeVisible();
    expect(await posts(service, "/v1/auth/login")).toHaveLength(1);
    expect(elsewhere).toEqual([]);
  });
}

test("the start failure's «Повторить» has the focus when it appears and again after a failed try", async ({ page, host, service }) => {
  await host.answer("get_settings", { reject: "settings.json: Отказано в доступе" }, "hold");
  await page.goto("/");
  const failure = page.getByRole("alert");
  const retry = failure.getByRole("button", { name: "Повторить" });
  // The focus is given as the view is drawn, so it is there once the view is.
  const focusedNow = () => retry.evaluate((button) => button === document.activeElement);
  await expect(failure).toBeVisible();
  expect(await focusedNow()).toBe(true);
  // The first Tab goes on from there, not to the title bar's buttons.
  const minimise = page.getByRole("button", { name: "Свернуть" });
  await expect(minimise).toBeVisible();
  await page.keyboard.press("Tab");
  expect(await minimise.evaluate((button) => button === document.activeElement)).toBe(false);
  await page.keyboard.press("Shift+Tab");
  expect(await focusedNow()).toBe(true);

  await page.keyboard.press("Enter");
  await expect(page.locator(".start-up .spinner")).toBeVisible();
  await host.settle("get_settings", { reject: "settings.json: Отказано в доступе" });
  await expect(failure).toBeVisible();
  expect(await focusedNow()).toBe(true);

  await page.keyboard.press("Enter");
  await host.settle("get_settings", { resolve: hostSettings(service) });
  await expect(signInScreen(page)).toBeVisible();
});

test("signing out while the keyring refuses to delete still signs out, and says why in Russian", async ({ page, host, service }) => {
  const refused = "Couldn't access platform secure storage: the default keyring is locked";
  await host.answer("secret_delete", { reject: refused });
  await signIn(page, "/#/account");
  await page.getByRole("tab", { name: "Безопасность" }).click();
  await page.getByRole("button", { name: "Выйти здесь" }).click();
  await expect(signInScreen(page)).toBeVisible();
  expect(await toastShown(page, "Не удалось удалить сохранённый вход")).toMatchObject({
    kind: "error",
    body:
      "Вы вышли из аккаунта, но системное хранилище паролей заблокировано, и сохранённый вход остался в нём." +
      " Разблокируйте хранилище и перезапустите лаунчер, чтобы он удалил этот вход. Подробности: " +
      refused,
  });
  expect(await posts(service, "/v1/auth/logout")).toHaveLength(1);
});

test("a start that finds the keyring locked says so in Russian and offers to try again once it is unlocked", async ({ page, host }) => {
  const locked = "Couldn't access platform secure storage: the default keyring is locked";
  await host.answer("secret_get", { reject: locked }, { resolve: null });
  await page.goto("/");
  const failure = page.getByRole("alert");
  await expect(failure.getByRole("heading", { name: "Не удалось запустить лаунчер" })).toBeVisible();
  await expect(failure).toContainText("Системное хранилище паролей заблокировано");
  await expect(failure).toContainText("Разблокируйте его и нажмите «Повторить».");
  await expect(failure.locator(".detail")).toHaveText("Подробности: " + locked);

  await failure.getByRole("button", { name: "Повторить" }).click();
  await expect(signInScreen(page)).toBeVisible();
});

test("signing out while the keyring is locked ends the session at the service all the same", async ({ page, host, service }) => {
  // A locked keyring reads as if nothing were stored, and refuses to delete.
  await host.answer("secret_get", { resolve: null });
  await host.answer("secret_delete", { reject: "Связка ключей заблокирована" });
  await signIn(page, "/#/account");
  const [kept] = (await storedEntries(host)) as { refresh_token: string }[];
  await page.getByRole("tab", { name: "Безопасность" }).click();
  await page.getByRole("button", { name: "Выйти здесь" }).click();
  await expect(signInScreen(page)).toBeVisible();
  expect((await posts(service, "/v1/auth/logout")).map((r) => r.body)).toEqual([{ refresh_token: kept.refresh_token }]);
  // The session is over at the service: its token renews nothing.
  const renewed = await fetch(service.url + "/v1/auth/refresh", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ refresh_token: kept.refresh_token }),
  });
  expect(renewed.status).toBe(401);
});
