// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiClient, ApiError, NETWORK_MESSAGE, queryString, type ApiClientOptions } from "./client";
import { json, recordingFetch, type Answer } from "./test-fetch";
import { untilHolds } from "../test/waits";

function setup(answer?: Answer | Answer[], opts: Partial<ApiClientOptions> = {}) {
  const recorder = recordingFetch(answer);
  vi.stubGlobal("fetch", recorder.fetch);
  const refresh = vi.fn(async (_session?: unknown) => "fresh" as string | undefined);
  const onAuthLost = vi.fn();
  const api = new ApiClient({
    baseUrl: "http://svc.test",
    client: "launcher",
    getToken: () => "old",
    refresh,
    onAuthLost,
    ...opts,
  });
  return { api, calls: recorder.calls, refresh, onAuthLost };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("queryString", () => {
  it.each<[Parameters<typeof queryString>[0], string]>([
    [undefined, ""],
    [null, ""],
    [{}, ""],
    [{ q: "ab", before: undefined }, "?q=ab"],
    [{ include_past: false }, "?include_past=false"],
    [{ limit: 0 }, "?limit=0"],
    [{ q: "a b" }, "?q=a+b"],
    [{ q: "", x: null }, ""],
    [{ game: "a&b=c", limit: 4 }, "?game=a%26b%3Dc&limit=4"],
    [{ q: "ёж/#?" }, "?q=%D1%91%D0%B6%2F%23%3F"],
  ])("%j → %s", (query, text) => {
    expect(queryString(query)).toBe(text);
  });
});

describe("addresses", () => {
  it.each([
    ["http://svc.test", "http://svc.test/v1/games"],
    ["http://svc.test/", "http://svc.test/v1/games"],
    ["http://svc.test//", "http://svc.test//v1/games"],
  ])("%s", async (baseUrl, url) => {
    const { api, calls } = setup(json(200, []), { baseUrl });
    await api.get("/v1/games");
    expect(calls[0].url).toBe(url);
    expect(calls[0].credentials).toBe("omit");
    // The service never redirects (the browser tests follow one to its end).
    expect(calls[0].redirect).toBe("error");
  });
});

describe("a 401 answer", () => {
  const body401 = (error?: string) =>
    new Response(error ? JSON.stringify({ error, message: "нет" }) : "<html>", {
      status: 401,
      headers: { "content-type": error ? "application/json" : "text/html" },
    });

  it.each<{
    name: string;
    path: string;
    auth?: boolean;
    error?: string;
    fresh?: string;
    refreshes: number;
    lost: number;
    attempts: number;
  }>([
    { name: "expired token", path: "/v1/friends", error: "token_expired", refreshes: 1, lost: 0, attempts: 2 },
    { name: "invalid token", path: "/v1/friends", error: "invalid_token", refreshes: 1, lost: 0, attempts: 2 },
    { name: "no new token", path: "/v1/friends", error: "token_expired", fresh: "", refreshes: 1, lost: 1, attempts: 1 },
    { name: "revoked session", path: "/v1/friends", error: "session_revoked", refreshes: 0, lost: 1, attempts: 1 },
    { name: "other code", path: "/v1/friends", error: "forbidden", refreshes: 0, lost: 0, attempts: 1 },
    { name: "body not JSON", path: "/v1/friends", refreshes: 0, lost: 0, attempts: 1 },
    { name: "token-carrying sign-in path", path: "/v1/auth/verify-email", error: "token_expired", refreshes: 1, lost: 0, attempts: 2 },
    { name: "resend with an old token", path: "/v1/auth/resend-verification", error: "invalid_token", refreshes: 1, lost: 0, attempts: 2 },
    { name: "request without token", path: "/v1/auth/refresh", auth: false, error: "token_expired", refreshes: 0, lost: 0, attempts: 1 },
    { name: "revoked, no token", path: "/v1/auth/login", auth: false, error: "session_revoked", refreshes: 0, lost: 0, attempts: 1 },
  ])("$name", async ({ path, auth, error, fresh, refreshes, lost, attempts }) => {
    const { api, calls, refresh, onAuthLost } = setup([body401(error), json(200, { ok: true })]);
    refresh.mockResolvedValue(fresh ?? "fresh");
    const done = api.post(path, {}, auth === undefined ? {} : { auth });
    if (attempts === 2) await expect(done).resolves.toEqual({ ok: true });
    else await expect(done).rejects.toMatchObject({ status: 401, code: error ?? "http_error" });
    expect(refresh).toHaveBeenCalledTimes(refreshes);
    expect(onAuthLost).toHaveBeenCalledTimes(lost);
    expect(calls).toHaveLength(attempts);
    expect(calls[0].headers.get("authorization")).toBe(auth === false ? null : "Bearer old");
    if (attempts === 2) expect(calls[1].headers.get("authorization")).toBe("Bearer fresh");
  });

  it("is retried once only", async () => {
    const { api, calls, refresh } = setup(json(401, { error: "token_expired", message: "истёк" }));
    await expect(api.get("/v1/friends")).rejects.toMatchObject({ status: 401, message: "истёк" });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(calls).toHaveLength(2);
  });

  it("from three requests at once shares one refresh", async () => {
    let release!: (token: string) => void;
    const { api, calls, refresh } = setup((request) =>
      request.headers.get("authorization") === "Bearer fresh"
        ? json(200, request.url)
        : json(401, { error: "token_expired", message: "" }),
    );
    refresh.mockImplementationOnce(() => new Promise<string>((resolve) => (release = resolve)));
    const all = Promise.all(["/v1/a", "/v1/b", "/v1/c"].map((path) => api.get(path)));
    await vi.waitFor(() => expect(refresh).toHaveBeenCalled(), untilHolds);
    release("fresh");
    expect(await all).toEqual(["http://svc.test/v1/a", "http://svc.test/v1/b", "http://svc.test/v1/c"]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(calls).toHaveLength(6);
    // Settled: the next expiry starts a new refresh.
    await api.refreshToken();
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it("is shared by the requests of one session only, and each hears of its own session's loss", async () => {
    let session = "first";
    const answers = new Map<unknown, (token: string | undefined) => void>();
    const { api, refresh, onAuthLost, calls } = setup(
      (request) =>
        request.headers.get("authorization") === "Bearer next"
          ? json(200, "ok")
          : json(401, { error: "token_expired", message: "" }),
      { session: () => session },
    );
    refresh.mockImplementation((owner) => new Promise((resolve) => answers.set(owner, resolve)));
    const early = api.get("/v1/a");
    await vi.waitFor(() => expect(refresh).toHaveBeenCalledWith("first"));
    session = "next";
    const late = api.get("/v1/b");
    await vi.waitFor(() => expect(refresh).toHaveBeenCalledWith("next"));
    answers.get("next")!("next");
    await expect(late).resolves.toBe("ok");
    answers.get("first")!(undefined);
    await expect(early).rejects.toMatchObject({ status: 401 });
    expect(onAuthLost.mock.calls).toEqual([["first"]]);
    expect(calls.map((c) => [c.url, c.headers.get("authorization")])).toEqual([
      ["http://svc.test/v1/a", "Bearer old"],
      ["http://svc.test/v1/b", "Bearer old"],
      ["http://svc.test/v1/b", "Bearer next"],
    ]);
  });

  it("a failed refresh is not kept for the next caller", async () => {
    const { api, refresh } = setup();
    refresh.mockRejectedValueOnce(new Error("offline"));
    await expect(api.refreshToken()).rejects.toThrow("offline");
    await expect(api.refreshToken()).resolves.toBe("fresh");
  });
});

describe("answers", () => {
  it.each<[string, Answer, unknown]>([
    ["204 with a JSON type", new Response(null, { status: 204, headers: { "content-type": "application/json" } }), undefined],
    ["JSON list", json(200, [1, 2]), [1, 2]],
    ["plain text", new Response("pong", { status: 200 }), "pong"],
    [
      "500 without message",
      json(500, { error: "boom" }),
      new ApiError(500, "boom", "Ошибка сервера (500)", { error: "boom" }),
    ],
    [
      "502 with HTML",
      new Response("<h1>Bad Gateway</h1>", { status: 502, headers: { "content-type": "text/html" } }),
      new ApiError(502, "http_error", "Ошибка сервера (502)"),
    ],
    ["404 with the service's body", json(404, { error: "not_found", message: "Игра не найдена" }), new ApiError(404, "not_found", "Игра не найдена", { error: "not_found", message: "Игра не найдена" })],
    ["error body that is a list", json(400, ["x"]), new ApiError(400, "http_error", "Ошибка сервера (400)")],
    ["no connection", new TypeError("fetch failed"), new ApiError(0, "network", NETWORK_MESSAGE)],
  ])("%s", async (_name, answer, expected) => {
    const { api } = setup(answer);
    const done = api.get("/v1/x");
    if (expected instanceof ApiError) {
      const error = await done.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(ApiError);
      expect(error).toMatchObject({ status: expected.status, code: expected.code, message: expected.message, body: expected.body });
    } else {
      await expect(done).resolves.toEqual(expected);
    }
  });

  it("that claims JSON but does not parse rejects with the parse error", async () => {
    const { api } = setup(new Response("{oops", { status: 200, headers: { "content-type": "application/json" } }));
    await expect(api.get("/v1/x")).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe("request bodies and headers", () => {
  it("sends form data as it is, with no JSON type", async () => {
    const { api, calls } = setup();
    const form = new FormData();
    form.append("file", new Blob(["png"]), "a.png");
    await api.post("/v1/users/me/avatar", form);
    expect(calls[0].body).toBe(form);
    expect(calls[0].headers.get("content-type")).toBeNull();
  });

  it("sends {} for a POST without a body, none for GET and DELETE", async () => {
    const { api, calls } = setup();
    await api.post("/v1/x");
    await api.patch("/v1/x");
    await api.get("/v1/x");
    await api.del("/v1/x");
    expect(calls.map((c) => [c.method, c.body ?? null, c.headers.get("content-type")])).toEqual([
      ["POST", "{}", "application/json"],
      ["PATCH", "{}", "application/json"],
      ["GET", null, null],
      ["DELETE", null, null],
    ]);
  });

  it("keeps extra headers and sends no token when asked not to, or when there is none", async () => {
    const { api, calls } = setup(undefined, { getToken: () => "tok" });
    await api.get("/v1/x", undefined, { auth: false, headers: { "X-Extra": "1" } });
    expect(calls[0].headers.get("authorization")).toBeNull();
    expect(calls[0].headers.get("x-extra")).toBe("1");

    const none = setup(undefined, { getToken: () => null });
    await none.api.get("/v1/x");
    expect(none.calls[0].headers.get("authorization")).toBeNull();
  });
});

