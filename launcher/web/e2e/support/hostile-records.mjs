// Records of the kinds a hostile or broken service sends, shared by the
// browser tests and the bench of the pages that draw them (plain
// JavaScript, so that the bench runs in Node without a build step).

export function storeGame(i, over = {}) {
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

export function friend(i, over = {}) {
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

export function conversation(i, body, over = {}) {
  return { user: friend(i, over), unread: 0, last_message: { body } };
}

export function message(i, from, body) {
  return { id: `m${i}`, sender_id: from, recipient_id: "me", body, created_at: "2024-03-05T10:00:00Z", read_at: "2024-03-05T10:00:00Z" };
}
