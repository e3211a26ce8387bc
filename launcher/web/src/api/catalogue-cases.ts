// Each catalogue call with the request it must send: method, path (with its
// query), whether the token goes along, and the exact body text. Run by the
// unit test against a recording fetch and by the contract test against the
// demo service. Each call that writes a slug or id into a path has a row
// whose value holds "/", "..", "?", "#", "%" or a space, so that a value
// written unencoded changes the path.
import type { ApiClient } from "./client";

export interface CatalogueCase {
  name: string;
  call: (api: ApiClient) => Promise<unknown>;
  method: "GET" | "POST" | "PATCH" | "DELETE";
  path: string;
  token: boolean;
  // null: no body; "form": multipart form data.
  body: string | null;
}

const avatar = () => new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" });

export const catalogueCases: CatalogueCase[] = [
  {
    name: "auth.login",
    call: (api) => api.auth.login("demo", "pw", "dev-1"),
    method: "POST",
    path: "/v1/auth/login",
    token: false,
    body: '{"login":"demo","password":"pw","client":"launcher","device_id":"dev-1"}',
  },
  {
    name: "auth.register",
    call: (api) => api.auth.register({ email: "a@b.c", username: "ab", password: "pw", device_id: "dev-1" }),
    method: "POST",
    path: "/v1/auth/register",
    token: false,
    body: '{"email":"a@b.c","username":"ab","password":"pw","device_id":"dev-1","client":"launcher"}',
  },
  {
    name: "auth.refresh",
    call: (api) => api.auth.refresh("rt"),
    method: "POST",
    path: "/v1/auth/refresh",
    token: false,
    body: '{"refresh_token":"rt"}',
  },
  { name: "auth.logout", call: (api) => api.auth.logout("rt"), method: "POST", path: "/v1/auth/logout", token: false, body: '{"refresh_token":"rt"}' },
  { name: "auth.logout without a token", call: (api) => api.auth.logout(null), method: "POST", path: "/v1/auth/logout", token: false, body: "{}" },
  { name: "auth.verifyEmail", call: (api) => api.auth.verifyEmail("123456"), method: "POST", path: "/v1/auth/verify-email", token: true, body: '{"code":"123456"}' },
  { name: "auth.resendVerification", call: (api) => api.auth.resendVerification(), method: "POST", path: "/v1/auth/resend-verification", token: true, body: "{}" },
  { name: "auth.forgot", call: (api) => api.auth.forgot("a@b.c"), method: "POST", path: "/v1/auth/password/forgot", token: false, body: '{"email":"a@b.c"}' },
  {
    name: "auth.reset",
    call: (api) => api.auth.reset("a@b.c", "000000", "new-pw"),
    method: "POST",
    path: "/v1/auth/password/reset",
    token: false,
    body: '{"email":"a@b.c","code":"000000","password":"new-pw"}',
  },
  { name: "auth.providers", call: (api) => api.auth.providers(), method: "GET", path: "/v1/auth/providers", token: false, body: null },
  {
    name: "auth.oauthExchange",
    call: (api) => api.auth.oauthExchange("c0de", "dev-1"),
    method: "POST",
    path: "/v1/auth/oauth/exchange",
    token: false,
    body: '{"code":"c0de","client":"launcher","device_id":"dev-1"}',
  },

  { name: "users.me", call: (api) => api.users.me(), method: "GET", path: "/v1/users/me", token: true, body: null },
  {
    name: "users.update",
    call: (api) => api.users.update({ display_name: "Демо", bio: "" }),
    method: "PATCH",
    path: "/v1/users/me",
    token: true,
    body: '{"display_name":"Демо","bio":""}',
  },
  { name: "users.uploadAvatar", call: (api) => api.users.uploadAvatar(avatar()), method: "POST", path: "/v1/users/me/avatar", token: true, body: "form" },
  {
    name: "users.changePassword without a password",
    call: (api) => api.users.changePassword(null, "new-pw"),
    method: "POST",
    path: "/v1/users/me/password",
    token: true,
    body: '{"current_password":null,"new_password":"new-pw"}',
  },
  { name: "users.sessions", call: (api) => api.users.sessions(), method: "GET", path: "/v1/users/me/sessions", token: true, body: null },
  { name: "users.revokeSession", call: (api) => api.users.revokeSession("s/../1"), method: "DELETE", path: "/v1/users/me/sessions/s%2F..%2F1", token: true, body: null },
  { name: "users.search", call: (api) => api.users.search("de mo"), method: "GET", path: "/v1/users/search?q=de+mo", token: true, body: null },
  { name: "users.profile", call: (api) => api.users.profile("a b/c"), method: "GET", path: "/v1/users/a%20b%2Fc", token: true, body: null },

  { name: "games.list", call: (api) => api.games.list(), method: "GET", path: "/v1/games", token: true, body: null },
  { name: "games.get", call: (api) => api.games.get("star-miner"), method: "GET", path: "/v1/games/star-miner", token: true, body: null },
  { name: "games.get with a hostile slug", call: (api) => api.games.get("../users/me?x#y"), method: "GET", path: "/v1/games/..%2Fusers%2Fme%3Fx%23y", token: true, body: null },
  { name: "games.claim", call: (api) => api.games.claim("star/../miner"), method: "POST", path: "/v1/games/star%2F..%2Fminer/claim", token: true, body: "{}" },
  {
    name: "games.manifest",
    call: (api) => api.games.manifest("star?miner", "beta/1"),
    method: "GET",
    path: "/v1/games/star%3Fminer/branches/beta%2F1/manifest",
    token: true,
    body: null,
  },
  {
    name: "games.launch",
    call: (api) => api.games.launch("star#miner", "stable", "dev-1", "b-7"),
    method: "POST",
    path: "/v1/games/star%23miner/launch",
    token: true,
    body: '{"branch":"stable","device_id":"dev-1","build_id":"b-7"}',
  },
  {
    name: "games.launch without a build id",
    call: (api) => api.games.launch("star miner/x", "stable", "dev-1", undefined),
    method: "POST",
    path: "/v1/games/star%20miner%2Fx/launch",
    token: true,
    body: '{"branch":"stable","device_id":"dev-1"}',
  },
  { name: "games.library", call: (api) => api.games.library(), method: "GET", path: "/v1/library", token: true, body: null },
  { name: "games.jwks", call: (api) => api.games.jwks(), method: "GET", path: "/v1/.well-known/jwks.json", token: false, body: null },

  { name: "friends.list", call: (api) => api.friends.list(), method: "GET", path: "/v1/friends", token: true, body: null },
  { name: "friends.requests", call: (api) => api.friends.requests(), method: "GET", path: "/v1/friends/requests", token: true, body: null },
  { name: "friends.add", call: (api) => api.friends.add("nobody"), method: "POST", path: "/v1/friends/requests", token: true, body: '{"username":"nobody"}' },
  { name: "friends.accept", call: (api) => api.friends.accept("r/../1"), method: "POST", path: "/v1/friends/requests/r%2F..%2F1/accept", token: true, body: "{}" },
  { name: "friends.decline", call: (api) => api.friends.decline("r#1"), method: "POST", path: "/v1/friends/requests/r%231/decline", token: true, body: "{}" },
  { name: "friends.remove", call: (api) => api.friends.remove("u%2F1"), method: "DELETE", path: "/v1/friends/u%252F1", token: true, body: null },

  { name: "messages.conversations", call: (api) => api.messages.conversations(), method: "GET", path: "/v1/messages/conversations", token: true, body: null },
  { name: "messages.history", call: (api) => api.messages.history("u/1"), method: "GET", path: "/v1/messages/u%2F1", token: true, body: null },
  { name: "messages.history before", call: (api) => api.messages.history("u?1", "m9"), method: "GET", path: "/v1/messages/u%3F1?before=m9", token: true, body: null },
  { name: "messages.send", call: (api) => api.messages.send("u#1", "привет"), method: "POST", path: "/v1/messages/u%231", token: true, body: '{"body":"привет"}' },
  { name: "messages.markRead", call: (api) => api.messages.markRead("u?1"), method: "POST", path: "/v1/messages/u%3F1/read", token: true, body: "{}" },

  { name: "content.news home", call: (api) => api.content.news({ limit: 3 }), method: "GET", path: "/v1/news?limit=3", token: true, body: null },
  { name: "content.news of a game", call: (api) => api.content.news({ game: "star-miner", limit: 4 }), method: "GET", path: "/v1/news?game=star-miner&limit=4", token: true, body: null },
  { name: "content.newsItem", call: (api) => api.content.newsItem("patch 1.2"), method: "GET", path: "/v1/news/patch%201.2", token: true, body: null },
  { name: "content.events of the store", call: (api) => api.content.events(), method: "GET", path: "/v1/events", token: true, body: null },
  { name: "content.events of the tab", call: (api) => api.content.events({ include_past: false }), method: "GET", path: "/v1/events?include_past=false", token: true, body: null },
  { name: "content.streams", call: (api) => api.content.streams(), method: "GET", path: "/v1/streams", token: true, body: null },
];
