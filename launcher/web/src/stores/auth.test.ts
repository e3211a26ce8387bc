// The session store against a scripted service (a fetch stand-in: these
// tests run in jsdom; the browser tests run the same flows against the demo
// service) and the bridge's browser preview, whose in-memory credential
// store plays the host's.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { json, recordingFetch, type Answer, type Recorded } from "../api/test-fetch";
import type { Account } from "../api/types";
import { bridge } from "../bridge/bridge";
import { previewDefaultSettings } from "../bridge/preview";
import { queryClient } from "../api/query-client";
import * as toasts from "../ui/toasts";
import { BAD_ADDRESS, builtInAddress, readStoredToken, REFRESH_TOKEN_KEY, storedTokenText, useAuthStore } from "./auth";
import { useHostStore } from "./host";
import { untilHolds } from "../test/waits";

const SERVICE = "http://127.0.0.1:9";
const OTHER = "http://127.0.0.1:7";

const user = (name: string): Account => ({
  id: name,
  username: name,
  display_name: name,
  email: name + "@example.com",
  avatar_url: null,
  bio: null,
  created_at: "2024-01-01T00:00:00Z",
  email_verified: true,
  has_password: true,
  role: "user",
});

const tokens = (access: string, refresh: string | null, who = "ann") =>
  json(200, { access_token: access, refresh_token: refresh, user: user(who) });

function serve(answers: Answer | Answer[]) {
  const service = recordingFetch(answers);
  vi.stubGlobal("fetch", service.fetch);
  return service.calls;
}

// `stored`: the keyring entry's text as the host holds it; `address`: the
// one the settings name.
async function start(stored: string | null, answers: Answer | Answer[] = json(200, {}), address = SERVICE) {
  await bridge.saveSettings({ ...previewDefaultSettings(), api_url: address, starfield: true });
  if (stored) await bridge.secretSet(REFRESH_TOKEN_KEY, stored);
  const calls = serve(answers);
  await useAuthStore.getState().init();
  return calls;
}

const stored = async () => readStoredToken(await bridge.secretGet(REFRESH_TOKEN_KEY));
const issued = (token: string, issuer = SERVICE) => ({ token, issuer });
const body = (call: Recorded) => JSON.parse(String(call.body ?? "{}")) as Record<string, unknown>;

beforeEach(async () => {
  localStorage.clear();
  await bridge.secretDelete(REFRESH_TOKEN_KEY);
  useAuthStore.setState(useAuthStore.getInitialState(), true);
  useHostStore.setState(useHostStore.getInitialState(), true);
  queryClient.clear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

describe("init", () => {
  it("asks the service nothing when no refresh token is stored", async () => {
    const calls = await start(null);
    expect(calls).toEqual([]);
    const state = useAuthStore.getState();
    expect(state.status).toBe("anonymous");
    expect(useHostStore.getState().deviceId).toBe("dev-browserpreview000000000000000");
    expect(state.api.baseUrl).toBe(SERVICE);
  });

  // The service may rotate the refresh token: the spent one must not be kept,
  // or the next start would present it and be signed out.
  it.each<[string, string | null, string]>([
    ["keeps a token that the answer does not replace", null, "r1"],
    ["stores the token that the answer rotates in", "r2", "r2"],
  ])("resumes the stored session with the refresh answer's user and %s", async (_case, rotated, kept) => {
    const calls = await start(storedTokenText(SERVICE, "r1"), tokens("a1", rotated));
    expect(calls.map((c) => [c.method, c.url, c.body])).toEqual([
      ["POST", SERVICE + "/v1/auth/refresh", JSON.stringify({ refresh_token: "r1" })],
    ]);
    expect(useAuthStore.getState()).toMatchObject({ status: "authenticated", accessToken: "a1", user: user("ann") });
    expect(await stored()).toEqual(issued(kept));
  });

  it.each<[string, Answer]>([
    ["rejected", json(401, { error: "invalid_token", message: "Сессия истекла" })],
    ["unreachable", new TypeError("fetch failed")],
    ["failing", json(500, {})],
  ])("deletes a stored token whose refresh is %s and ends signed out", async (_name, answer) => {
    queryClient.setQueryData(["library"], ["left over"]);
    await start(storedTokenText(SERVICE, "r1"), answer);
    expect(useAuthStore.getState().status).toBe("anonymous");
    expect(await stored()).toBeNull();
    expect(queryClient.getQueryData(["library"])).toBeUndefined();
  });

  it.each<[string, () => void]>([
    ["settings", () => vi.spyOn(bridge, "getSettings").mockRejectedValueOnce("settings.json: Permission denied")],
    ["device identifier", () => vi.spyOn(bridge, "deviceId").mockRejectedValueOnce("settings.json: Permission denied")],
    ["stored token", () => vi.spyOn(bridge, "secretGet").mockRejectedValueOnce("settings.json: Permission denied")],
  ])("stops at the start-up view when the %s cannot be read, and starts on a second try", async (_name, fail) => {
    fail();
    const calls = await start(null);
    // No sign-in screen bound to the placeholder address.
    expect(useAuthStore.getState()).toMatchObject({ status: "loading", startFailure: "settings.json: Permission denied" });

    await useAuthStore.getState().init();
    expect(useAuthStore.getState()).toMatchObject({ status: "anonymous", startFailure: null });
    expect(useAuthStore.getState().api.baseUrl).toBe(SERVICE);
    expect(calls).toEqual([]);
  });
});

describe("the stored token and the service that issued it", () => {
  const PREVIEW = previewDefaultSettings().api_url;
  const refreshAt = (address: string) => [[address + "/v1/auth/refresh", { refresh_token: "r1" }]];
  // The refresh answers without a new token, so the entry stays as it was,
  // but a bare token is stored again in the new form, with its issuer.
  // `built`: the service address the build names, if any; `address`: the
  // settings' one.
  it.each<[string, string | undefined, string, string, string | null, unknown[]]>([
    ["this service's", undefined, SERVICE, storedTokenText(SERVICE, "r1"), storedTokenText(SERVICE, "r1"), refreshAt(SERVICE)],
    [
      "this service's, written with a trailing slash",
      undefined,
      SERVICE,
      storedTokenText(SERVICE + "/", "r1"),
      storedTokenText(SERVICE + "/", "r1"),
      refreshAt(SERVICE),
    ],
    [
      "this service's, whose address the settings write with a trailing slash",
      undefined,
      SERVICE + "/",
      storedTokenText(SERVICE, "r1"),
      storedTokenText(SERVICE, "r1"),
      refreshAt(SERVICE),
    ],
    // The settings file names another address than the one the token was
    // issued by: its issuer is told, and this service is not.
    ["another service's goes back to it and is deleted", undefined, SERVICE, storedTokenText(OTHER, "r1"), null, [
      [OTHER + "/v1/auth/logout", { refresh_token: "r1" }],
    ]],
    ["one whose issuer is no web address is deleted unsent", undefined, SERVICE, storedTokenText("127.0.0.1:7", "r1"), null, []],
    // A bare token of an earlier version counts as issued by the address the
    // program is built with (the browser preview's default without one).
    ["a bare token at the preview's address", undefined, PREVIEW, "r1", storedTokenText(PREVIEW, "r1"), refreshAt(PREVIEW)],
    ["a bare token at the built address", SERVICE + "/", SERVICE, "r1", storedTokenText(SERVICE, "r1"), refreshAt(SERVICE)],
    ["a bare token at another address than the built one is deleted unsent", OTHER, SERVICE, "r1", null, []],
    ["a bare token at another address than the preview's is deleted unsent", undefined, SERVICE, "r1", null, []],
  ])("%s", async (_name, built, address, text, kept, sent) => {
    vi.stubEnv("QUARVEL_DEFAULT_API_URL", built ?? "");
    const calls = await start(text, [tokens("a1", null), new Response(null, { status: 204 })], address);
    expect(await bridge.secretGet(REFRESH_TOKEN_KEY)).toBe(kept);
    expect(calls.map((c) => [c.url, body(c)])).toEqual(sent);
    expect(useAuthStore.getState().status).toBe(kept ? "authenticated" : "anonymous");
  });

  it("takes the address the build names as the built-in one", () => {
    vi.stubEnv("QUARVEL_DEFAULT_API_URL", "");
    expect(builtInAddress()).toBe(previewDefaultSettings().api_url);
    vi.stubEnv("QUARVEL_DEFAULT_API_URL", OTHER);
    expect(builtInAddress()).toBe(OTHER);
  });

  it.each<[string | null, { token: string; issuer: string | null } | null]>([
    [null, null],
    ["", null],
    ["r1", { token: "r1", issuer: null }],
    ['{"api_url":"http://a","refresh_token":"r1"}', { token: "r1", issuer: "http://a" }],
    ['{"api_url":"http://a","refresh_token":""}', null],
    // Not the record: taken whole as a bare token.
    ['{"refresh_token":"r1"}', { token: '{"refresh_token":"r1"}', issuer: null }],
    ['"r1"', { token: '"r1"', issuer: null }],
  ])("the entry %j reads as %j", (text, read) => {
    expect(readStoredToken(text)).toEqual(read);
  });
});

describe("signing in", () => {
  it("stores the new refresh token with its issuer before the access token changes, and changes nothing when storing fails", async () => {
    await start(null, tokens("a2", "r2"));
    let release!: () => void;
    const set = vi.spyOn(bridge, "secretSet").mockImplementation(
      () => new Promise<null>((resolve) => (release = () => resolve(null))),
    );
    const done = useAuthStore.getState().login("ann", "secret");
    await vi.waitFor(() => expect(set).toHaveBeenCalledWith(REFRESH_TOKEN_KEY, storedTokenText(SERVICE, "r2")), untilHolds);
    expect(useAuthStore.getState().accessToken).toBeNull();
    release();
    await done;
    expect(useAuthStore.getState()).toMatchObject({ status: "authenticated", accessToken: "a2" });

    useAuthStore.setState({ status: "anonymous", accessToken: null, user: null });
    set.mockRejectedValue("keyring locked");
    await expect(useAuthStore.getState().login("ann", "secret")).rejects.toBe("keyring locked");
    expect(useAuthStore.getState()).toMatchObject({ status: "anonymous", accessToken: null, user: null });
  });

  it("sends the device identifier and the client with a registration", async () => {
    const calls = await start(null, tokens("a", "r"));
    await useAuthStore.getState().register("ann@example.com", "ann", "password1");
    expect(JSON.parse(String(calls[0].body))).toEqual({
      email: "ann@example.com",
      username: "ann",
      password: "password1",
      device_id: "dev-browserpreview000000000000000",
      client: "launcher",
    });
  });
});

describe("signing out", () => {
  it("signs out, deletes the token and forgets cached answers while the service is unreachable", async () => {
    await start(storedTokenText(SERVICE, "r1"), [tokens("a1", null), new TypeError("fetch failed")]);
    queryClient.setQueryData(["friends"], ["bob"]);
    await useAuthStore.getState().logout();
    expect(useAuthStore.getState()).toMatchObject({ status: "anonymous", user: null, accessToken: null });
    expect(await stored()).toBeNull();
    expect(queryClient.getQueryData(["friends"])).toBeUndefined();
  });

  it("signs out although the keyring cannot delete the token, and shows the keyring's failure", async () => {
    const calls = await start(storedTokenText(SERVICE, "r1"), [tokens("a1", null), new Response(null, { status: 204 })]);
    const error = vi.spyOn(toasts.toast, "error");
    vi.spyOn(bridge, "secretDelete").mockRejectedValue("Cannot delete: the keyring is locked");
    await useAuthStore.getState().logout();
    expect(useAuthStore.getState()).toMatchObject({ status: "anonymous", user: null, accessToken: null });
    expect(error.mock.calls).toEqual([
      [
        "Не удалось удалить сохранённый вход",
        "Вы вышли из аккаунта, но системное хранилище паролей заблокировано, и сохранённый вход остался в нём." +
          " Разблокируйте хранилище и перезапустите лаунчер, чтобы он удалил этот вход." +
          " Подробности: Cannot delete: the keyring is locked",
      ],
    ]);
    expect(calls.map((c) => [c.url, body(c)])).toContainEqual([SERVICE + "/v1/auth/logout", { refresh_token: "r1" }]);
  });

  // A locked keyring reads as if nothing were stored; one may also refuse.
  it.each<[string, Answer[], string, () => void]>([
    ["signed in", [tokens("a2", "r2")], "r2", () => vi.spyOn(bridge, "secretGet").mockResolvedValue(null)],
    ["resumed", [tokens("a1", null)], "r1", () => vi.spyOn(bridge, "secretGet").mockResolvedValue(null)],
    ["resumed with a new token", [tokens("a1", "r2")], "r2", () => vi.spyOn(bridge, "secretGet").mockRejectedValue("the keyring is locked")],
  ])("ends a session %s at the service although the keyring cannot be read", async (how, answers, token, lock) => {
    const calls = await start(how === "signed in" ? null : storedTokenText(SERVICE, "r1"), [...answers, new Response(null, { status: 204 })]);
    if (how === "signed in") await useAuthStore.getState().login("ann", "secret");
    expect(useAuthStore.getState().status).toBe("authenticated");
    lock();
    await useAuthStore.getState().logout();
    expect(useAuthStore.getState().status).toBe("anonymous");
    expect(calls.map((c) => [c.url, body(c)]).at(-1)).toEqual([SERVICE + "/v1/auth/logout", { refresh_token: token }]);
  });

  it("ends the session when the service says it was revoked", async () => {
    await start(storedTokenText(SERVICE, "r1"), [tokens("a1", null), json(401, { error: "session_revoked", message: "x" })]);
    queryClient.setQueryData(["friends"], ["bob"]);
    await expect(useAuthStore.getState().api.friends.list()).rejects.toMatchObject({ status: 401 });
    await vi.waitFor(async () => expect(await stored()).toBeNull(), untilHolds);
    expect(useAuthStore.getState().status).toBe("anonymous");
    expect(queryClient.getQueryData(["friends"])).toBeUndefined();
  });
});

// Two services: the one signed in to first (SERVICE) and the one that the
// address moves to (OTHER). Each issues tokens named after it and a counter,
// answers the friends list to its own live token only, and can hold one
// request until the test answers it.
function twoServices() {
  let issuedCount = 0;
  const live = new Set<string>();
  const holds: { url: string; seen: (request: Recorded) => void; answer: Promise<Response> }[] = [];
  const name = (url: string) => (url.startsWith(SERVICE) ? "a" : "b");
  const issue = (url: string, who: string) => {
    const n = ++issuedCount;
    live.add(name(url) + "-access-" + n);
    return tokens(name(url) + "-access-" + n, name(url) + "-refresh-" + n, who);
  };
  const route = (request: Recorded): Response => {
    const path = new URL(request.url).pathname;
    if (path === "/v1/auth/refresh" || path === "/v1/auth/login") return issue(request.url, name(request.url) + "-user");
    if (path === "/v1/auth/logout") return new Response(null, { status: 204 });
    const token = request.headers.get("authorization")?.replace("Bearer ", "") ?? "";
    if (live.has(token) && token.startsWith(name(request.url))) return json(200, []);
    return json(401, { error: "token_expired", message: "Токен истёк" });
  };
  const calls = serve((request) => {
    const i = holds.findIndex((h) => h.url === request.url);
    if (i < 0) return route(request);
    const [held] = holds.splice(i, 1);
    held.seen(request);
    return held.answer;
  });
  return {
    calls,
    // Holds the next request to `url`: `sent` settles once it is made; `answer` releases it.
    hold(url: string) {
      let seen!: (request: Recorded) => void;
      let answer!: (response: Response) => void;
      const sent = new Promise<Recorded>((resolve) => (seen = resolve));
      holds.push({ url, seen, answer: new Promise<Response>((resolve) => (answer = resolve)) });
      return { sent, answer };
    },
    expire: (token: string) => live.delete(token),
  };
}

describe("answers of an ended session", () => {
  type Ending = "sign-out" | "address change";
  type Held =
    | "refresh answer"
    | "failed refresh answer"
    | "keyring read of a refresh"
    | "keyring write of a refresh answer"
    | "request (token_expired)"
    | "request (session_revoked)";
  const helds: Held[] = [
    "refresh answer",
    "failed refresh answer",
    "keyring read of a refresh",
    "keyring write of a refresh answer",
    "request (token_expired)",
    "request (session_revoked)",
  ];
  // The refresh token that a dropped refresh answer carries, which is then
  // ended at the service that issued it.
  const dropped: Partial<Record<Held, string>> = {
    "refresh answer": "late-refresh",
    "keyring write of a refresh answer": "a-refresh-2",
  };
  it.each<[Ending, Held]>([...helds.map((h): [Ending, Held] => ["sign-out", h]), ...helds.map((h): [Ending, Held] => ["address change", h])])(
    "%s while a %s is held: dropped when it comes",
    async (ending, held) => {
      const services = twoServices();
      const { calls } = services;
      await bridge.saveSettings({ ...previewDefaultSettings(), api_url: SERVICE });
      await bridge.secretSet(REFRESH_TOKEN_KEY, storedTokenText(SERVICE, "a-refresh-0"));
      await useAuthStore.getState().init();
      expect(useAuthStore.getState().accessToken).toBe("a-access-1");
      const reads = vi.spyOn(bridge, "secretGet");

      // A poll of the first session, held at the refresh it starts (its
      // request, the keyring's answers on the way) or before its own answer.
      let sent: Promise<unknown>;
      let release: () => void;
      if (held === "request (token_expired)" || held === "request (session_revoked)") {
        const hold = services.hold(SERVICE + "/v1/friends");
        sent = hold.sent;
        release = () => hold.answer(json(401, { error: held === "request (token_expired)" ? "token_expired" : "session_revoked", message: "нет" }));
      } else if (held === "refresh answer" || held === "failed refresh answer") {
        services.expire("a-access-1");
        const hold = services.hold(SERVICE + "/v1/auth/refresh");
        sent = hold.sent;
        release = () =>
          hold.answer(held === "refresh answer" ? tokens("late-access", "late-refresh") : json(401, { error: "invalid_token", message: "нет" }));
      } else {
        // The host did what it was asked when it was asked; only its answer comes late.
        services.expire("a-access-1");
        let late!: (value: null) => void;
        const answer = new Promise<null>((resolve) => (late = resolve));
        let seen!: () => void;
        sent = new Promise<void>((resolve) => (seen = resolve));
        if (held === "keyring read of a refresh") {
          const entry = await bridge.secretGet(REFRESH_TOKEN_KEY);
          reads.mockImplementationOnce(async () => {
            seen();
            await answer;
            return entry;
          });
          release = () => late(null);
        } else {
          const write = bridge.secretSet;
          vi.spyOn(bridge, "secretSet").mockImplementationOnce(async (key, value) => {
            await write(key, value);
            seen();
            return answer;
          });
          release = () => late(null);
        }
      }
      const poll = useAuthStore.getState().api.friends.list().catch((e: unknown) => e);
      await sent;

      if (ending === "sign-out") await useAuthStore.getState().logout();
      else await useAuthStore.getState().updateSettings({ api_url: OTHER });
      const ended = calls.length;
      expect(useAuthStore.getState()).toMatchObject({ status: "anonymous", accessToken: null });
      // The next session, at the address now in use.
      await useAuthStore.getState().login("bob", "secret");
      const next = useAuthStore.getState().accessToken!;
      const nextRefresh = (await stored())!;
      const here = ending === "sign-out" ? SERVICE : OTHER;
      expect(nextRefresh.issuer).toBe(here);
      const readsBefore = reads.mock.calls.length;

      release();
      expect(await poll).toMatchObject({ status: 401 });
      // The ended session read nothing more of the keyring, which now holds the next one's token.
      expect(reads.mock.calls.length).toBe(readsBefore);
      // The session a dropped refresh opened at the first service is ended there.
      const late = dropped[held];
      if (late) {
        await vi.waitFor(
          () => expect(calls.map((c) => [c.url, body(c)])).toContainEqual([SERVICE + "/v1/auth/logout", { refresh_token: late }]),
          untilHolds,
        );
      }
      // A request after all of it: the next session goes on, with its own token, at its own address.
      await expect(useAuthStore.getState().api.friends.list()).resolves.toEqual([]);

      expect(useAuthStore.getState()).toMatchObject({ status: "authenticated", accessToken: next });
      expect(await stored()).toEqual(nextRefresh);
      const after = calls.slice(ended);
      const sentAfter = after.map((c) => [c.method, c.url, c.headers.get("authorization"), c.body ? body(c) : null]);
      // Nothing of the first session after it ended, and nothing of the next one at the first service's address
      // (when that is another address): no retry, no refresh, no token carried over.
      expect(after.filter((c) => c.headers.get("authorization") === "Bearer late-access")).toEqual([]);
      expect(sentAfter.filter(([, url]) => String(url).endsWith("/v1/auth/refresh"))).toEqual([]);
      if (ending === "address change") {
        expect(after.filter((c) => c.url.startsWith(SERVICE) && !c.url.endsWith("/v1/auth/logout"))).toEqual([]);
        const first = /a-(access|refresh)/;
        expect(after.filter((c) => c.url.startsWith(OTHER) && first.test(`${c.headers.get("authorization")} ${c.body}`))).toEqual([]);
      }
      expect(sentAfter.at(-1)).toEqual(["GET", here + "/v1/friends", "Bearer " + next, null]);
    },
  );

  it("a refresh that answers while the service is told of a sign-out is dropped", async () => {
    const services = twoServices();
    const { calls } = services;
    await bridge.saveSettings({ ...previewDefaultSettings(), api_url: SERVICE });
    await bridge.secretSet(REFRESH_TOKEN_KEY, storedTokenText(SERVICE, "a-refresh-0"));
    await useAuthStore.getState().init();
    services.expire("a-access-1");
    const refreshing = services.hold(SERVICE + "/v1/auth/refresh");
    const poll = useAuthStore.getState().api.friends.list().catch((e: unknown) => e);
    await refreshing.sent;

    const telling = services.hold(SERVICE + "/v1/auth/logout");
    const out = useAuthStore.getState().logout();
    expect(body(await telling.sent)).toEqual({ refresh_token: "a-refresh-1" });
    const statuses: string[] = [];
    const unsubscribe = useAuthStore.subscribe((state) => statuses.push(state.status));
    refreshing.answer(tokens("late-access", "late-refresh"));
    expect(await poll).toMatchObject({ status: 401 });
    // The answer was dropped, and the session it opened ended at the service.
    expect(statuses).toEqual([]);
    expect(calls.map((c) => [c.url, body(c)])).toContainEqual([SERVICE + "/v1/auth/logout", { refresh_token: "late-refresh" }]);
    telling.answer(new Response(null, { status: 204 }));
    await out;
    unsubscribe();
    expect(statuses).toEqual(["anonymous"]);
    expect(await stored()).toBeNull();
  });

  it("a request on a replaced client carries no token to its old address", async () => {
    const services = twoServices();
    await bridge.saveSettings({ ...previewDefaultSettings(), api_url: SERVICE });
    await bridge.secretSet(REFRESH_TOKEN_KEY, storedTokenText(SERVICE, "a-refresh-0"));
    await useAuthStore.getState().init();
    const old = useAuthStore.getState().api;
    await useAuthStore.getState().updateSettings({ api_url: OTHER });
    await useAuthStore.getState().login("bob", "secret");
    await old.friends.list().catch(() => {});
    expect(services.calls.at(-1)).toMatchObject({ url: SERVICE + "/v1/friends" });
    expect(services.calls.at(-1)!.headers.get("authorization")).toBeNull();
  });
});

describe("updateSettings", () => {
  it.each<[string, string | undefined, boolean]>([
    ["unchanged", SERVICE, false],
    ["absent", undefined, false],
    ["new", OTHER, true],
  ])("with the address %s", async (_name, address, moves) => {
    const calls = await start(storedTokenText(SERVICE, "r1"), [tokens("a1", null), new Response(null, { status: 204 })]);
    const before = useAuthStore.getState().api;
    const changes = address === undefined ? { concurrency: 3 } : { api_url: address, concurrency: 3 };
    await useAuthStore.getState().updateSettings(changes);

    const state = useAuthStore.getState();
    const saved = await bridge.getSettings();
    expect(saved.concurrency).toBe(3);
    expect(useHostStore.getState().settings?.concurrency).toBe(3);
    if (moves) {
      // The new address gets a new client and no session from the old one,
      // which is ended at the service that issued it.
      expect(state.api).not.toBe(before);
      expect(state.api.baseUrl).toBe(OTHER);
      expect(state).toMatchObject({ status: "anonymous", accessToken: null, user: null });
      expect(await stored()).toBeNull();
      expect(saved.api_url).toBe(OTHER);
      expect(calls.slice(1).map((c) => [c.method, c.url, body(c), c.headers.get("authorization")])).toEqual([
        ["POST", SERVICE + "/v1/auth/logout", { refresh_token: "r1" }, null],
      ]);
    } else {
      expect(state.api).toBe(before);
      expect(state).toMatchObject({ status: "authenticated", accessToken: "a1", user: user("ann") });
      expect(await stored()).toEqual(issued("r1"));
      expect(saved.api_url).toBe(SERVICE);
      expect(calls).toHaveLength(1);
    }
  });

  it("moves to the new address when the old service cannot be told", async () => {
    const calls = await start(storedTokenText(SERVICE, "r1"), [tokens("a1", null), new TypeError("fetch failed")]);
    await useAuthStore.getState().updateSettings({ api_url: OTHER });
    expect(useAuthStore.getState()).toMatchObject({ status: "anonymous", accessToken: null });
    expect(useAuthStore.getState().api.baseUrl).toBe(OTHER);
    expect(await stored()).toBeNull();
    expect(calls.map((c) => c.url)).toEqual([SERVICE + "/v1/auth/refresh", SERVICE + "/v1/auth/logout"]);
  });

  // The keyring could not delete the first service's token at a change of
  // address; the next change finds it, and does not give it to a service
  // that never issued it.
  it("tells the old address only of a token that it issued", async () => {
    const calls = await start(storedTokenText(SERVICE, "r1"), [tokens("a1", null), new Response(null, { status: 204 })]);
    vi.spyOn(bridge, "secretDelete").mockRejectedValueOnce("the keyring is locked");
    await useAuthStore.getState().updateSettings({ api_url: OTHER });
    expect(await stored()).toEqual(issued("r1"));
    await useAuthStore.getState().updateSettings({ api_url: "http://127.0.0.1:5" });
    expect(calls.slice(1).map((c) => [c.url, body(c)])).toEqual([[SERVICE + "/v1/auth/logout", { refresh_token: "r1" }]]);
    expect(await stored()).toBeNull();
  });

  it("answers only once the stored token is gone", async () => {
    await start(storedTokenText(SERVICE, "r1"), [tokens("a1", null), new Response(null, { status: 204 })]);
    let deleted!: (value: null) => void;
    const remove = vi.spyOn(bridge, "secretDelete").mockReturnValueOnce(new Promise<null>((resolve) => (deleted = resolve)));
    let answered = false;
    const change = useAuthStore
      .getState()
      .updateSettings({ api_url: OTHER })
      .then(() => (answered = true));
    await vi.waitFor(() => expect(remove).toHaveBeenCalled(), untilHolds);
    // Whatever follows the removal without waiting for it has run by the next task.
    await new Promise((resolve) => setTimeout(resolve));
    expect(answered).toBe(false);
    deleted(null);
    await change;
    expect(answered).toBe(true);
  });

  it.each(["", " ", "127.0.0.1:8000", "ftp://127.0.0.1/", "file:///etc/passwd", "javascript:alert(1)", " http://127.0.0.1:7", "http://"])(
    "refuses the address %j and changes nothing",
    async (address) => {
      await start(storedTokenText(SERVICE, "r1"), tokens("a1", null));
      const before = useAuthStore.getState();
      const settings = useHostStore.getState().settings;
      const save = vi.spyOn(bridge, "saveSettings");
      await expect(before.updateSettings({ api_url: address, concurrency: 3 })).rejects.toBe(BAD_ADDRESS);
      expect(save).not.toHaveBeenCalled();
      expect(useHostStore.getState().settings).toBe(settings);
      expect(useAuthStore.getState()).toMatchObject({ api: before.api, accessToken: "a1" });
    },
  );

  it("changes nothing in memory when saving fails", async () => {
    await start(null);
    const before = useAuthStore.getState();
    const settings = useHostStore.getState().settings;
    vi.spyOn(bridge, "saveSettings").mockRejectedValue("disk full");
    await expect(before.updateSettings({ starfield: false })).rejects.toBe("disk full");
    expect(useHostStore.getState().settings).toBe(settings);
    expect(useAuthStore.getState().api).toBe(before.api);
  });
});
