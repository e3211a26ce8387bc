// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "./client";
import { catalogueCases } from "./catalogue-cases";
import { json, recordingFetch } from "./test-fetch";

afterEach(() => {
  vi.unstubAllGlobals();
});

function client(baseUrl = "https://svc.test/") {
  return new ApiClient({ baseUrl, client: "launcher", getToken: () => "tok", refresh: async () => undefined });
}

describe("catalogue requests", () => {
  it.each(catalogueCases)("$name", async ({ call, method, path, token, body }) => {
    const { fetch, calls } = recordingFetch(json(200, {}));
    vi.stubGlobal("fetch", fetch);
    await call(client());
    expect(calls).toHaveLength(1);
    const sent = calls[0];
    expect(sent.method).toBe(method);
    expect(sent.url).toBe("https://svc.test" + path);
    expect(sent.headers.get("authorization")).toBe(token ? "Bearer tok" : null);
    if (body === "form") {
      expect(sent.body).toBeInstanceOf(FormData);
      expect((sent.body as FormData).get("file")).toBeInstanceOf(Blob);
    } else {
      expect(sent.body ?? null).toBe(body);
    }
  });
});

describe("dot segments", () => {
  it.each([
    [(api: ApiClient) => api.games.get(".."), "https://svc.test/v1/games/%252E%252E"],
    [(api: ApiClient) => api.games.get("."), "https://svc.test/v1/games/%252E"],
    [(api: ApiClient) => api.messages.history(".."), "https://svc.test/v1/messages/%252E%252E"],
    [(api: ApiClient) => api.games.get("..."), "https://svc.test/v1/games/..."],
  ])("stay one segment of their route (%#)", async (call, url) => {
    const { fetch, calls } = recordingFetch(json(200, {}));
    vi.stubGlobal("fetch", fetch);
    await call(client());
    expect(calls[0].url).toBe(url);
    expect(new URL(calls[0].url).pathname).toBe(new URL(url).pathname);
  });
});

describe("addresses built without a request", () => {
  it.each([
    ["https://svc.test/", "google", "https://svc.test/v1/auth/oauth/google/start?client=launcher"],
    ["https://svc.test", "discord", "https://svc.test/v1/auth/oauth/discord/start?client=launcher"],
    ["https://svc.test", "x/../y", "https://svc.test/v1/auth/oauth/x%2F..%2Fy/start?client=launcher"],
  ])("%s %s", (baseUrl, provider, url) => {
    const { fetch, calls } = recordingFetch();
    vi.stubGlobal("fetch", fetch);
    const api = client(baseUrl);
    expect(api.auth.oauthStartUrl(provider)).toBe(url);
    expect(api.content.launcherDownloadUrl()).toBe(baseUrl.replace(/\/$/, "") + "/v1/launcher/download");
    expect(calls).toHaveLength(0);
  });
});
