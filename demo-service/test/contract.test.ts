// Every route of the API: status, the fields clients read, and whether it
// needs the bearer token. The world is reset before each row.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { call, suiteService } from "./support.ts";

const ACCOUNT = ["id", "username", "display_name", "email", "avatar_url", "bio", "created_at", "email_verified", "has_password", "role"];
const CARD = ["id", "username", "display_name", "avatar_url"];
const TOKENS = ["access_token", "refresh_token", "user"];
const SUMMARY = ["id", "slug", "title", "tagline", "cover_url", "hero_url", "owned", "is_free", "price_kopecks", "multiplayer"];
const MANIFEST = ["game", "branch", "build_id", "version", "executable", "args", "total_size", "files", "cdn", "signature"];
const MESSAGE = ["id", "sender_id", "recipient_id", "body", "created_at", "read_at"];

const svg = (body: string) => assert.match(body, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"[\s\S]*<\/svg>\s*$/);

interface Row {
  name: string;
  method: string;
  path: string;
  token: boolean;
  body?: unknown;
  status: number;
  /** Fields of the answer, or of its first element when `list`. */
  keys?: string[];
  list?: boolean;
  check?: (body: any) => void;
}

const ROUTES: Row[] = [
  { name: "sign-in by user name", method: "POST", path: "/v1/auth/login", token: false, status: 200, keys: TOKENS,
    body: { login: "demo", password: "quarvel-demo", client: "launcher", device_id: "dev-1" }, check: (b) => assert.deepEqual(Object.keys(b.user).sort(), [...ACCOUNT].sort()) },
  { name: "sign-in by e-mail, any case", method: "POST", path: "/v1/auth/login", token: false, status: 200, keys: TOKENS,
    body: { login: "Demo@Quarvel.Local", password: "quarvel-demo" } },
  { name: "sign-in with a wrong password", method: "POST", path: "/v1/auth/login", token: false, status: 401,
    body: { login: "demo", password: "wrong-password" }, check: (b) => assert.equal(b.error, "invalid_credentials") },
  { name: "sign-in of a provider-made account by password", method: "POST", path: "/v1/auth/login", token: false, status: 401,
    body: { login: "maria_g", password: "" } },
  { name: "registration", method: "POST", path: "/v1/auth/register", token: false, status: 201, keys: TOKENS,
    body: { email: "fresh@quarvel.local", username: "fresh_one", password: "long-enough", device_id: "dev-1", client: "launcher" },
    check: (b) => assert.equal(b.user.email_verified, false) },
  { name: "registration with a taken e-mail", method: "POST", path: "/v1/auth/register", token: false, status: 409,
    body: { email: "DEMO@quarvel.local", username: "another", password: "long-enough" }, check: (b) => assert.equal(b.error, "email_taken") },
  { name: "registration with a taken user name", method: "POST", path: "/v1/auth/register", token: false, status: 409,
    body: { email: "x@quarvel.local", username: "Demo", password: "long-enough" } },
  { name: "registration with a short password", method: "POST", path: "/v1/auth/register", token: false, status: 422,
    body: { email: "x@quarvel.local", username: "xyz", password: "1234567" } },
  { name: "registration with a bad user name", method: "POST", path: "/v1/auth/register", token: false, status: 422,
    body: { email: "x@quarvel.local", username: "ab", password: "long-enough" } },
  { name: "refresh with an unknown token", method: "POST", path: "/v1/auth/refresh", token: false, status: 401, body: { refresh_token: "nope" },
    check: (b) => assert.equal(b.error, "invalid_token") },
  { name: "sign-out without a token", method: "POST", path: "/v1/auth/logout", token: false, status: 204, body: {} },
  { name: "confirmation of an already confirmed address", method: "POST", path: "/v1/auth/verify-email", token: true, status: 204, body: { code: "000000" } },
  { name: "new confirmation code", method: "POST", path: "/v1/auth/resend-verification", token: true, status: 204, body: {} },
  { name: "reset code for an unknown address", method: "POST", path: "/v1/auth/password/forgot", token: false, status: 204, body: { email: "nobody@x.y" } },
  { name: "reset code for a known address", method: "POST", path: "/v1/auth/password/forgot", token: false, status: 204, body: { email: "demo@quarvel.local" } },
  { name: "reset with a wrong code", method: "POST", path: "/v1/auth/password/reset", token: false, status: 400,
    body: { email: "demo@quarvel.local", code: "123456", password: "new-password" }, check: (b) => assert.equal(b.error, "invalid_code") },
  { name: "providers", method: "GET", path: "/v1/auth/providers", token: false, status: 200, check: (b) => assert.deepEqual(b.providers, ["google", "discord"]) },
  { name: "provider page", method: "GET", path: "/v1/auth/oauth/google/start?client=launcher", token: false, status: 200,
    check: (b) => assert.match(b, /\/v1\/auth\/oauth\/google\/callback\?identity=maria/) },
  { name: "provider page of an unknown provider", method: "GET", path: "/v1/auth/oauth/myspace/start", token: false, status: 404 },
  { name: "provider exchange of an unknown code", method: "POST", path: "/v1/auth/oauth/exchange", token: false, status: 400,
    body: { code: "nope", client: "launcher", device_id: "dev-1" } },

  { name: "own account", method: "GET", path: "/v1/users/me", token: true, status: 200, keys: ACCOUNT,
    check: (b) => assert.equal(b.role, "developer") },
  { name: "profile edit", method: "PATCH", path: "/v1/users/me", token: true, status: 200, keys: ACCOUNT, body: { display_name: " Новое имя ", bio: "" },
    check: (b) => (assert.equal(b.display_name, "Новое имя"), assert.equal(b.bio, null)) },
  { name: "profile edit with an empty name", method: "PATCH", path: "/v1/users/me", token: true, status: 422, body: { display_name: "  ", bio: "x" } },
  { name: "profile edit with a 41-character name", method: "PATCH", path: "/v1/users/me", token: true, status: 422, body: { display_name: "я".repeat(41) } },
  { name: "password change with a wrong current one", method: "POST", path: "/v1/users/me/password", token: true, status: 403,
    body: { current_password: "wrong", new_password: "new-password" } },
  { name: "password change", method: "POST", path: "/v1/users/me/password", token: true, status: 204,
    body: { current_password: "quarvel-demo", new_password: "new-password" } },
  { name: "sessions", method: "GET", path: "/v1/users/me/sessions", token: true, status: 200, list: true,
    keys: ["id", "client", "ip", "last_used_at", "created_at"], check: (b) => assert.equal(b[0].client, "launcher") },
  { name: "ending an unknown session", method: "DELETE", path: "/v1/users/me/sessions/s-nope", token: true, status: 404 },
  { name: "user search", method: "GET", path: "/v1/users/search?q=%D0%B0%D0%BD", token: true, status: 200, list: true, keys: CARD,
    check: (b) => assert.ok(b.some((u: any) => u.username === "anna_k")) },
  { name: "user search with one character", method: "GET", path: "/v1/users/search?q=a", token: true, status: 200, check: (b) => assert.deepEqual(b, []) },
  { name: "public profile", method: "GET", path: "/v1/users/anna_k", token: true, status: 200, keys: [...CARD, "created_at", "bio", "games", "achievements"],
    check: (b) => (assert.deepEqual(Object.keys(b.games[0]), ["slug", "title", "cover_url"]),
      assert.deepEqual(Object.keys(b.achievements[0]).sort(), ["game", "icon_url", "key", "title", "unlocked_at"])) },
  { name: "public profile, name percent-encoded", method: "GET", path: "/v1/users/new%5Fplayer", token: true, status: 200 },
  { name: "unknown profile", method: "GET", path: "/v1/users/no%20one%2Fhere", token: true, status: 404 },

  { name: "games, the featured first", method: "GET", path: "/v1/games", token: true, status: 200, list: true, keys: SUMMARY,
    check: (b) => (assert.equal(b[0].slug, "iron-frontier"), assert.ok(b.some((g: any) => g.price_kopecks === null && !g.is_free))) },
  { name: "game", method: "GET", path: "/v1/games/iron-frontier", token: true, status: 200,
    keys: ["slug", "tags", "tester", "description", "screenshots", "achievements", "branches"],
    check: (b) => {
      assert.ok(!("id" in b));
      assert.deepEqual(b.branches.map((x: any) => x.name), ["stable", "beta"]);
      assert.deepEqual(Object.keys(b.branches[0].build).sort(), ["build_id", "changelog", "published_at", "size", "version"]);
      assert.ok(b.achievements.some((a: any) => a.unlocked_at !== null) && b.achievements.some((a: any) => a.unlocked_at === null));
      // Markdown with a heading, a list, a link and an image served here.
      for (const part of [/^# /m, /^- /m, /[^!]\[[^\]]+\]\(https:/, /!\[[^\]]*\]\(http:\/\/127\.0\.0\.1:\d+\/media\//]) assert.match(b.description, part);
    } },
  { name: "game with a tester-only branch, for a tester", method: "GET", path: "/v1/games/echo-protocol", token: true, status: 200,
    check: (b) => (assert.equal(b.tester, true), assert.deepEqual(b.branches.map((x: any) => x.name), ["beta"])) },
  { name: "coming-soon game", method: "GET", path: "/v1/games/lumen-tales", token: true, status: 200,
    check: (b) => (assert.equal(b.price_kopecks, null), assert.ok(b.branches.every((x: any) => x.build === null))) },
  { name: "unknown game", method: "GET", path: "/v1/games/nope", token: true, status: 404 },
  { name: "claiming a free game", method: "POST", path: "/v1/games/nebula-drift/claim", token: true, status: 204, body: {} },
  { name: "claiming a paid game", method: "POST", path: "/v1/games/orbit-arena/claim", token: true, status: 403, body: {} },
  { name: "manifest", method: "GET", path: "/v1/games/iron-frontier/branches/stable/manifest", token: true, status: 200, keys: MANIFEST,
    check: (b) => assert.deepEqual(Object.keys(b.cdn), ["base", "query", "expires"]) },
  { name: "manifest of a game not owned", method: "GET", path: "/v1/games/nebula-drift/branches/stable/manifest", token: true, status: 403 },
  { name: "manifest of a branch without a build", method: "GET", path: "/v1/games/orbit-arena/branches/beta/manifest", token: true, status: 404 },
  { name: "manifest of an unknown branch", method: "GET", path: "/v1/games/iron-frontier/branches/nightly/manifest", token: true, status: 404 },
  { name: "launch", method: "POST", path: "/v1/games/orbit-arena/launch", token: true, status: 200, keys: ["ticket", "api_url"],
    body: { branch: "stable", device_id: "dev-1", build_id: "orbit-arena-stable-1" }, check: (b) => assert.match(b.api_url, /^http:\/\/127\.0\.0\.1:\d+$/) },
  { name: "launch without a device", method: "POST", path: "/v1/games/orbit-arena/launch", token: true, status: 422, body: { branch: "stable" } },
  { name: "library", method: "GET", path: "/v1/library", token: true, status: 200, list: true, keys: ["id", "slug", "title", "cover_url", "branches"],
    check: (b) => assert.deepEqual(b.map((g: any) => g.slug).sort(), ["echo-protocol", "iron-frontier", "orbit-arena"]) },
  { name: "key set", method: "GET", path: "/v1/.well-known/jwks.json", token: false, status: 200, check: (b) => assert.match(b.keys[0].x, /^[A-Za-z0-9_-]{43}$/) },
  { name: "unknown demo ticket", method: "GET", path: "/v1/demo/tickets/nope", token: false, status: 404 },

  { name: "friends", method: "GET", path: "/v1/friends", token: true, status: 200, list: true, keys: [...CARD, "presence", "last_seen_at"],
    check: (b) => assert.deepEqual(b.map((f: any) => f.presence?.status ?? null).sort(), ["in_game", "online", null].sort()) },
  { name: "friend requests", method: "GET", path: "/v1/friends/requests", token: true, status: 200,
    check: (b) => {
      assert.deepEqual(Object.keys(b).sort(), ["incoming", "outgoing"]);
      assert.equal(b.incoming[0].id, "fr-1");
      for (const key of ["username", "display_name", "avatar_url", "created_at"]) assert.ok(key in b.incoming[0]);
    } },
  { name: "friend request to a new user", method: "POST", path: "/v1/friends/requests", token: true, status: 200, body: { username: "egor_dev" },
    check: (b) => assert.equal(b.status, "pending") },
  { name: "friend request answering theirs", method: "POST", path: "/v1/friends/requests", token: true, status: 200, body: { username: "gleb" },
    check: (b) => assert.equal(b.status, "accepted") },
  { name: "friend request to a friend", method: "POST", path: "/v1/friends/requests", token: true, status: 409, body: { username: "boris" } },
  { name: "friend request to oneself", method: "POST", path: "/v1/friends/requests", token: true, status: 400, body: { username: "demo" } },
  { name: "accepting", method: "POST", path: "/v1/friends/requests/fr-1/accept", token: true, status: 204, body: {} },
  { name: "accepting one's own request", method: "POST", path: "/v1/friends/requests/fr-2/accept", token: true, status: 404, body: {} },
  { name: "declining", method: "POST", path: "/v1/friends/requests/fr-1/decline", token: true, status: 204, body: {} },
  { name: "withdrawing", method: "POST", path: "/v1/friends/requests/fr-2/decline", token: true, status: 204, body: {} },
  { name: "ending a friendship", method: "DELETE", path: "/v1/friends/u-boris", token: true, status: 204 },
  { name: "ending a friendship that is none", method: "DELETE", path: "/v1/friends/u-gleb", token: true, status: 404 },

  { name: "conversations", method: "GET", path: "/v1/messages/conversations", token: true, status: 200, list: true, keys: ["user", "unread", "last_message"],
    check: (b) => {
      assert.equal(b[0].user.id, "u-anna");
      assert.equal(b[0].unread, 2);
      assert.ok("presence" in b[0].user);
      assert.equal(b[0].last_message.body, "Ты уже видел новый патч для беты?");
    } },
  { name: "history, oldest first", method: "GET", path: "/v1/messages/u-anna", token: true, status: 200, list: true, keys: MESSAGE,
    check: (b) => assert.ok(b.every((m: any, i: number) => i === 0 || b[i - 1].created_at <= m.created_at)) },
  { name: "history before a message", method: "GET", path: "/v1/messages/u-anna?before=m-seed-2", token: true, status: 200,
    check: (b) => assert.deepEqual(b.map((m: any) => m.id), ["m-seed-1"]) },
  { name: "sending, trimmed", method: "POST", path: "/v1/messages/u-anna", token: true, status: 201, keys: MESSAGE, body: { body: "  привет  " },
    check: (b) => (assert.equal(b.body, "привет"), assert.equal(b.read_at, null)) },
  { name: "sending 4000 characters", method: "POST", path: "/v1/messages/u-anna", token: true, status: 201, body: { body: "я".repeat(4000) } },
  { name: "sending 4001 characters", method: "POST", path: "/v1/messages/u-anna", token: true, status: 422, body: { body: "я".repeat(4001) } },
  { name: "sending nothing but spaces", method: "POST", path: "/v1/messages/u-anna", token: true, status: 422, body: { body: "   " } },
  { name: "sending to an unknown user", method: "POST", path: "/v1/messages/u-nope", token: true, status: 404, body: { body: "x" } },
  { name: "marking read", method: "POST", path: "/v1/messages/u-anna/read", token: true, status: 204, body: {} },

  { name: "news, pinned first", method: "GET", path: "/v1/news?limit=3", token: true, status: 200, list: true,
    keys: ["id", "slug", "title", "summary", "cover_url", "pinned", "game", "published_at"],
    check: (b) => (assert.equal(b.length, 3), assert.equal(b[0].pinned, true)) },
  { name: "news of a game", method: "GET", path: "/v1/news?game=iron-frontier&limit=4", token: true, status: 200,
    check: (b) => assert.ok(b.length === 2 && b.every((n: any) => n.game.title === "Iron Frontier")) },
  { name: "news article", method: "GET", path: "/v1/news/orbit-arena-saturn", token: true, status: 200, keys: ["title", "cover_url", "game", "published_at", "body"] },
  { name: "unknown news article", method: "GET", path: "/v1/news/nope", token: true, status: 404 },
  { name: "events, past included", method: "GET", path: "/v1/events", token: true, status: 200, list: true,
    keys: ["id", "title", "description", "url", "starts_at", "ends_at", "game"], check: (b) => assert.equal(b.length, 4) },
  { name: "events without the past, soonest first", method: "GET", path: "/v1/events?include_past=false", token: true, status: 200,
    check: (b) => (assert.equal(b.length, 3), assert.ok(b[0].starts_at < b[1].starts_at && b[1].starts_at < b[2].starts_at)) },
  { name: "streams, switched off", method: "GET", path: "/v1/streams", token: true, status: 200, check: (b) => assert.deepEqual(b, { enabled: false, streams: [] }) },

  { name: "game cover", method: "GET", path: "/media/games/iron-frontier/cover.svg", token: false, status: 200, check: svg },
  { name: "screenshot", method: "GET", path: "/media/games/orbit-arena/screenshot-3.svg", token: false, status: 200, check: svg },
  { name: "screenshot past the last", method: "GET", path: "/media/games/orbit-arena/screenshot-4.svg", token: false, status: 404 },
  { name: "achievement icon", method: "GET", path: "/media/games/iron-frontier/achievements/scout.svg", token: false, status: 200, check: svg },
  { name: "news cover", method: "GET", path: "/media/news/orbit-arena-saturn.svg", token: false, status: 200, check: svg },
  { name: "stream thumbnail", method: "GET", path: "/media/streams/drift_king.svg", token: false, status: 200, check: svg },
  { name: "drawn avatar", method: "GET", path: "/media/avatars/u-anna/0", token: false, status: 200, check: svg },
  { name: "no avatar", method: "GET", path: "/media/avatars/u-demo/0", token: false, status: 404 },

  { name: "no launcher update", method: "GET", path: "/v1/launcher/update/linux-x86_64/0.1.0", token: false, status: 204 },
  { name: "launcher download", method: "GET", path: "/v1/launcher/download", token: false, status: 200 },
];

describe("routes", () => {
  const suite = suiteService();

  for (const row of ROUTES) {
    test(`${row.method} ${row.path}: ${row.name}`, async () => {
      const reply = await call(suite.base, row.method, row.path, { token: row.token ? suite.token : null, body: row.body });
      assert.equal(reply.status, row.status, JSON.stringify(reply.body));
      if (row.status >= 400) {
        assert.deepEqual(Object.keys(reply.body).sort(), ["error", "message"]);
      }
      if (row.keys) {
        const record = row.list ? (assert.ok(Array.isArray(reply.body) && reply.body.length > 0), reply.body[0]) : reply.body;
        for (const key of row.keys) assert.ok(key in record, `missing "${key}" in ${JSON.stringify(record)}`);
      }
      row.check?.(reply.body);
    });
  }

  test("every route that takes the token refuses a request without one", async () => {
    for (const row of ROUTES.filter((r) => r.token)) {
      const reply = await call(suite.base, row.method, row.path, { body: row.body });
      assert.equal(reply.status, 401, `${row.method} ${row.path}`);
      assert.equal(reply.body.error, "invalid_token");
    }
  });

  test("streams, once switched on, list thumbnails served here", async () => {
    await call(suite.base, "POST", "/__test/settings", { body: { streams_enabled: true } });
    const reply = await call(suite.base, "GET", "/v1/streams", { token: suite.token });
    assert.equal(reply.body.enabled, true);
    assert.equal(reply.body.streams.length, 3);
    for (const stream of reply.body.streams) {
      for (const key of ["user_login", "user_name", "title", "thumbnail_url", "viewer_count", "url", "game"]) assert.ok(key in stream, key);
      assert.ok(stream.thumbnail_url.startsWith(`${suite.base}/media/`));
      assert.equal((await fetch(stream.thumbnail_url)).status, 200);
    }
  });

  test("answers carry CORS for any origin, and preflights are answered", async () => {
    const reply = await call(suite.base, "GET", "/v1/auth/providers", { headers: { origin: "http://localhost:5173" } });
    assert.equal(reply.headers.get("access-control-allow-origin"), "*");
    assert.equal(reply.headers.get("access-control-allow-credentials"), null);
    const preflight = await fetch(`${suite.base}/v1/users/me`, {
      method: "OPTIONS",
      headers: { origin: "http://localhost:5173", "access-control-request-method": "PATCH", "access-control-request-headers": "authorization,content-type" },
    });
    assert.equal(preflight.status, 204);
    assert.match(preflight.headers.get("access-control-allow-headers") ?? "", /Authorization/i);
    assert.match(preflight.headers.get("access-control-allow-methods") ?? "", /PATCH/);
  });

  test("test control refuses every request that a web page sends, and changes nothing for it", async () => {
    await call(suite.base, "DELETE", "/__test/requests");
    await call(suite.base, "GET", "/v1/auth/providers");
    const origins = ["http://localhost:5173", "null", "quarvel-app://localhost", ""];
    const requests: [string, string, object | undefined][] = [
      ["POST", "/__test/reset", undefined],
      ["DELETE", "/__test/requests", undefined],
      ["GET", "/__test/requests", undefined],
      ["GET", "/__test/email-code?email=demo@quarvel.local", undefined],
      ["POST", "/__test/settings", { access_token_ttl_seconds: 1 }],
      ["POST", "/__test/launcher-update", { version: "9.9.9", content: "from a page" }],
      ["POST", "/__test/nothing-here", undefined],
    ];
    for (const origin of origins) {
      for (const [method, path, body] of requests) {
        const reply = await call(suite.base, method, path, { body, headers: { origin } });
        assert.equal(reply.status, 403, `${method} ${path} from ${origin}`);
        assert.equal(reply.body.error, "forbidden_origin");
        assert.equal(reply.headers.get("access-control-allow-origin"), null);
      }
      const preflight = await fetch(`${suite.base}/__test/settings`, {
        method: "OPTIONS",
        headers: { origin, "access-control-request-method": "POST", "access-control-request-headers": "content-type" },
      });
      assert.equal(preflight.status, 403);
      assert.equal(preflight.headers.get("access-control-allow-origin"), null);
    }
    // None of them took effect: the log, the settings and the update endpoint are as they were.
    const log = await call(suite.base, "GET", "/__test/requests");
    assert.deepEqual(log.body.map((r: { path: string }) => r.path), ["/v1/auth/providers"]);
    assert.notEqual((await call(suite.base, "GET", "/__test/settings")).body.access_token_ttl_seconds, 1);
    assert.equal((await call(suite.base, "GET", "/v1/launcher/update/linux-x86_64/0.1.0")).status, 204);
  });
});
