// Records of the kinds a hostile or broken service sends, for the browser
// tests and the bench of the pages that draw them.
import type { Page } from "@playwright/test";

export function storeGame(i: number, over: Record<string, unknown> = {}) {
  return {
    id: `g${i}`,
    slug: `game-${i}`,
    title: `Игра ${i}`,
    tagline: null,
    cover_url: null,
    hero_url: null,
    owned: false,
    is_free: false,
    price_kopecks: 49_900,
    multiplayer: false,
    ...over,
  };
}

export function friend(i: number, over: Record<string, unknown> = {}) {
  return {
    id: `u${i}`,
    username: `user_${i}`,
    display_name: `Игрок ${i}`,
    avatar_url: null,
    presence: i % 2 === 0 ? { status: "online" } : null,
    last_seen_at: null,
    ...over,
  };
}

export function conversation(i: number, body: string, over: Record<string, unknown> = {}) {
  return { user: friend(i, over), unread: 0, last_message: { body } };
}

export function message(i: number, from: string, body: string) {
  return { id: `m${i}`, sender_id: from, recipient_id: "me", body, created_at: "2024-03-05T10:00:00Z", read_at: "2024-03-05T10:00:00Z" };
}

// Answers the page's GET requests for `path` with `body` in place of the
// service (the test service takes injected answers of up to 64 KiB only).
export async function answerGet(page: Page, path: string, body: unknown): Promise<void> {
  const text = JSON.stringify(body);
  await page.route(
    (url) => url.pathname === path,
    (route) =>
      route.request().method() === "GET"
        ? route.fulfill({ status: 200, contentType: "application/json", body: text, headers: { "access-control-allow-origin": "*" } })
        : route.fallback(),
  );
}
