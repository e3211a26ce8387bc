// The signed-in shell against the demo service: routes, counters, the title
// bar in and out of the launcher, and a session resumed after a reload.
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";

const conversation = (unread: number) => ({
  user: { id: "u" + unread, username: "u" + unread, display_name: "U", avatar_url: null, presence: null },
  unread,
  last_message: { body: "привет" },
});

test("an unknown path shows the store and leaves no way back to it", async ({ page }) => {
  await signIn(page);
  await page.getByRole("link", { name: "Библиотека" }).click();
  await expect(page).toHaveURL(/#\/library$/);
  await page.evaluate(() => (location.hash = "#/no/such/page"));
  await expect(page).toHaveURL(/#\/$/);
  await expect(page.getByRole("link", { name: "Магазин" })).toHaveClass(/active/);
  await page.goBack();
  await expect(page).toHaveURL(/#\/library$/);
  await expect(page.getByRole("link", { name: "Библиотека" })).toHaveClass(/active/);

  await page.evaluate(() => (location.hash = "#/messages/42"));
  await expect(page.getByRole("link", { name: "Сообщения" })).toHaveClass(/active/);
  await page.evaluate(() => (location.hash = "#/account"));
  await expect(page.locator(".nav-item.active")).toHaveCount(0);
});

test("counters: none for 0, the number up to 99, then 99+; resumed after reloads", async ({ page, host, service }) => {
  await signIn(page);
  const messages = page.getByRole("link", { name: /Сообщения/ });
  const friends = page.getByRole("link", { name: /Друзья/ });
  for (const [unread, text] of [
    [[0], null],
    [[99], "99"],
    [[60, 40], "99+"],
  ] as const) {
    await service.control("settings", {
      routes: [
        { method: "GET", path: "/v1/messages/conversations", status: 200, body: unread.map(conversation) },
        { method: "GET", path: "/v1/friends/requests", status: 200, body: { incoming: [], outgoing: [] } },
      ],
    });
    const answered = page.waitForResponse((r) => r.url().endsWith("/v1/messages/conversations"));
    await page.reload();
    await answered;
    await expect(page.locator(".shell")).toBeVisible();
    if (text === null) await expect(messages.locator(".count")).toHaveCount(0);
    else await expect(messages.locator(".count")).toHaveText(text);
    await expect(friends.locator(".count")).toHaveCount(0);
  }
  expect((await host.calls("secret_get")).length).toBeGreaterThan(0);
});

test("in a plain browser the title bar has no window buttons", async ({ page }) => {
  await page.goto("/");
  await expect(page.locator(".titlebar .brand")).toHaveText("QUARVEL");
  await expect(page.locator(".titlebar button")).toHaveCount(0);
});

test("inside the launcher the title bar's buttons send the window commands", async ({ page, host }) => {
  await page.goto("/");
  for (const label of ["Свернуть", "Развернуть", "Закрыть"]) {
    await page.getByRole("button", { name: label }).click();
  }
  await expect
    .poll(async () => (await host.calls()).map((c) => c.command).filter((c) => c.startsWith("window.")))
    .toEqual(["window.minimize", "window.toggle_maximize", "window.close"]);
});

test("inside the launcher a press on the title bar drags and a double press maximises", async ({ page, host }) => {
  await page.goto("/");
  const windowCommands = async () =>
    (await host.calls()).map((c) => c.command).filter((c) => c.startsWith("window."));
  await page.locator(".titlebar .brand").dblclick();
  await expect.poll(windowCommands).toEqual(["window.start_dragging", "window.internal_toggle_maximize"]);
  // A press on a button is no press on the drag region.
  await page.getByRole("button", { name: "Свернуть" }).dblclick();
  await expect
    .poll(windowCommands)
    .toEqual(["window.start_dragging", "window.internal_toggle_maximize", "window.minimize", "window.minimize"]);
});

test("the title bar's buttons show their whole focus ring, the close button at the window's edge too", async ({ page, host: _ }) => {
  for (const size of [{ width: 1320, height: 820 }, { width: 1040, height: 660 }]) {
    await page.setViewportSize(size);
    await page.goto("/");
    for (const label of ["Свернуть", "Развернуть", "Закрыть"]) {
      const button = page.getByRole("button", { name: label });
      await button.focus();
      // Where the ring is drawn, against the window and the title bar.
      const ring = await button.evaluate((element) => {
        const style = getComputedStyle(element);
        const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
        const box = element.getBoundingClientRect();
        const bar = element.closest(".titlebar")!.getBoundingClientRect();
        return {
          style: style.outlineStyle,
          inside:
            box.left - reach >= 0 &&
            box.right + reach <= window.innerWidth &&
            box.top - reach >= bar.top &&
            box.bottom + reach <= bar.bottom,
        };
      });
      expect(ring, label).toEqual({ style: "solid", inside: true });
    }
  }
});

test("inside the launcher an offered update shows its banner", async ({ page, host }) => {
  await host.answer("updater.check", {
    resolve: { version: "2.1.0", current_version: "0.1.0", date: "", body: "" },
  });
  await signIn(page);
  await expect(page.locator(".update-banner", { hasText: "Доступна новая версия лаунчера" })).toContainText("2.1.0");
});
