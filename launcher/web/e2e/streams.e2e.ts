// The streams page against the demo service. Twitch is outside: every
// request to its player is answered by the test, and nothing else leaves
// the loopback interface.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";
import type { DemoService } from "./support/demo-service";
import { toastsShown } from "./support/toasts";

async function answerStreams(service: DemoService, body: unknown) {
  await service.control("settings", { routes: [{ method: "GET", path: "/v1/streams", status: 200, body }] });
}

// Answers the player's address with a small page and refuses every other
// outside address; answers what the page asked for outside.
async function keepInside(page: Page): Promise<string[]> {
  const outside: string[] = [];
  await page.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, async (route) => {
    const url = route.request().url();
    outside.push(url);
    if (new URL(url).host === "player.twitch.tv") await route.fulfill({ contentType: "text/html", body: "<p>player</p>" });
    else await route.abort();
  });
  return outside;
}

const stream = {
  user_login: "anna_plays",
  user_name: "Анна играет",
  title: "Рейтинг в Orbit Arena до утра",
  thumbnail_url: "",
  viewer_count: 1280,
  url: "https://www.twitch.tv/anna_plays",
  game: { title: "Orbit Arena" },
};

test.describe("what the page shows for the service's answer", () => {
  for (const [name, body, title] of [
    ["switched off with streams listed", { enabled: false, streams: [stream] }, "Трансляции скоро появятся"],
    ["switched on without streams", { enabled: true, streams: [] }, "Сейчас никто не стримит"],
    ["a failed list", null, "Трансляции скоро появятся"],
  ] as const) {
    test(name, async ({ page, service }) => {
      if (body === null) await service.control("settings", { routes: [{ method: "GET", path: "/v1/streams", status: 500 }] });
      else await answerStreams(service, body);
      await signIn(page, "/#/streams");
      await expect(page.getByRole("heading", { name: title })).toBeVisible();
      await expect(page.getByRole("heading", { level: 1, name: "Стримы" })).toBeVisible();
      await expect(page.locator(".stream-card")).toHaveCount(0);
    });
  }
});

test("a stream plays in the dialog at the player's exact address; Escape removes the frame", async ({ page, host, service }) => {
  const outside = await keepInside(page);
  await service.control("settings", { streams_enabled: true });
  await signIn(page, "/#/streams");
  const cards = page.locator(".stream-card");
  await expect(cards).toHaveCount(3);
  await expect(cards.first()).toContainText("LIVE");
  await expect(cards.first()).toContainText("1280");
  await expect(cards.first()).toContainText("Анна играет · Orbit Arena");
  expect((await service.requests()).filter((r) => r.path === "/v1/streams").map((r) => r.query)).toEqual([{}]);

  await cards.first().click();
  const dialog = page.getByRole("dialog", { name: "Анна играет" });
  const frame = dialog.locator("iframe");
  const address = "https://player.twitch.tv/?channel=anna_plays&parent=127.0.0.1&autoplay=true";
  await expect(frame).toHaveAttribute("src", address);
  await expect(frame).toHaveAttribute("title", "twitch");
  await expect(frame).toHaveAttribute("sandbox", "allow-scripts allow-same-origin allow-popups allow-presentation");
  await expect(frame).toHaveAttribute("referrerpolicy", "strict-origin-when-cross-origin");
  await expect(page.frameLocator("iframe[title=twitch]").getByText("player")).toBeVisible();
  expect(outside).toEqual([address]);

  await dialog.getByRole("button", { name: "Открыть на Twitch" }).click();
  await expect.poll(async () => (await host.calls()).filter((c) => c.command === "opener.open_url")).toEqual([
    { command: "opener.open_url", args: { url: "https://www.twitch.tv/anna_plays" } },
  ]);
  await expect(dialog).toBeVisible();

  await page.keyboard.press("Escape");
  await expect(page.locator("iframe")).toHaveCount(0);
  await expect(cards).toHaveCount(3);
  expect(outside).toEqual([address]);
});

test("a hostile channel name stays one parameter, and a non-web stream address is not opened", async ({ page, host, service }) => {
  const outside = await keepInside(page);
  await answerStreams(service, {
    enabled: true,
    streams: [{ ...stream, user_login: "x&parent=attacker.example", url: "javascript:alert(1)" }, stream],
  });
  await signIn(page, "/#/streams");
  await page.locator(".stream-card").first().click();
  const address = "https://player.twitch.tv/?channel=x%26parent%3Dattacker.example&parent=127.0.0.1&autoplay=true";
  await expect(page.locator("iframe")).toHaveAttribute("src", address);
  await page.getByRole("button", { name: "Открыть на Twitch" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Закрыть" }).click();
  await expect(page.locator("iframe")).toHaveCount(0);

  // The ordinary stream's address, opened next, is the sentinel: the other
  // one would have gone to the browser before it.
  await page.locator(".stream-card").nth(1).click();
  await page.getByRole("button", { name: "Открыть на Twitch" }).click();
  await expect.poll(async () => (await host.calls()).filter((c) => c.command === "opener.open_url")).toEqual([
    { command: "opener.open_url", args: { url: stream.url } },
  ]);
  expect(await toastsShown(page)).toEqual([]);
  expect(outside).toEqual([address, "https://player.twitch.tv/?channel=anna_plays&parent=127.0.0.1&autoplay=true"]);
});
