// The session store against a scripted service (a fetch stand-in: these
// tests run in jsdom; the browser tests run the same flows against the demo
// service) and the bridge's browser preview, whose in-memory credential
// store plays the host's.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { json, recordingFetch, type Answer } from "../api/test-fetch";
import type { Account } from "../api/types";
import { bridge, queryClient } from "../bridge/bridge";
import * as toasts from "../ui/toasts";
import { REFRESH_TOKEN_KEY, useAuthStore } from "./auth";
import { untilHolds } from "../test/waits";

const SERVICE = "http://127.0.0.1:9";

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

async function start(stored: string | null, answers: Answer | Answer[] = json(200, {})) {
  await bridge.saveSettings({ api_url: SERVICE, starfield: true });
  if (stored) await bridge.secretSet(REFRESH_TOKEN_KEY, stored);
  const calls = serve(answers);
  await useAuthStore.getState().init();
  return calls;
}

const stored = () => bridge.secretGet(REFRESH_TOKEN_KEY);

beforeEach(async () => {
  localStorage.clear();
  await bridge.secretDelete(REFRESH_TOKEN_KEY);
  useAuthStore.setState(useAuthStore.getInitialState(), true);
  queryClient.clear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("init", () => {
  it("asks the service nothing when no refresh token is stored", async () => {
    const calls = await start(null);
    expect(calls).toEqual([]);
    const state = useAuthStore.getState();
    expect(state.status).toBe("anonymous");
    expect(state.deviceId).toBe("dev-browserpreview000000000000000");
    expect(state.api.baseUrl).toBe(SERVICE);
  });

  it("resumes the stored session with the refresh answer's user and keeps a token it does not replace", async () => {
    const calls = await start("r1", tokens("a1", null));
    expect(calls.map((c) => [c.method, c.url, c.body])).toEqual([
      ["POST", SERVICE + "/v1/auth/refresh", JSON.stringify({ refresh_token: "r1" })],
    ]);
    expect(useAuthStore.getState()).toMatchObject({ status: "authenticated", accessToken: "a1", user: user("ann") });
    expect(await stored()).toBe("r1");
  });

  it.each<[string, Answer]>([
    ["rejected", json(401, { error: "invalid_token", message: "Сессия истекла" })],
    ["unreachable", new TypeError("fetch failed")],
    ["failing", json(500, {})],
  ])("deletes a stored token whose refresh is %s and ends signed out", async (_name, answer) => {
    queryClient.setQueryData(["library"], ["left over"]);
    await start("r1", answer);
    expect(useAuthStore.getState().status).toBe("anonymous");
    expect(await stored()).toBeNull();
    expect(queryClient.getQueryData(["library"])).toBeUndefined();
  });

  it("shows the sign-in screen with a toast when the settings cannot be read", async () => {
    const error = vi.spyOn(toasts.toast, "error");
    vi.spyOn(bridge, "getSettings").mockRejectedValue("settings.json: Permission denied");
    serve(json(200, {}));
    await useAuthStore.getState().init();
    expect(useAuthStore.getState().status).toBe("anonymous");
    expect(error).toHaveBeenCalledWith(expect.any(String), "settings.json: Permission denied");
  });
});

describe("signing in", () => {
  it("stores the new refresh token before the access token changes, and changes nothing when storing fails", async () => {
    await start(null, tokens("a2", "r2"));
    let release!: () => void;
    const set = vi.spyOn(bridge, "secretSet").mockImplementation(
      () => new Promise<void>((resolve) => (release = resolve)),
    );
    const done = useAuthStore.getState().login("ann", "secret");
    await vi.waitFor(() => expect(set).toHaveBeenCalledWith(REFRESH_TOKEN_KEY, "r2"), untilHolds);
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
    await start("r1", [tokens("a1", null), new TypeError("fetch failed")]);
    queryClient.setQueryData(["friends"], ["bob"]);
    await useAuthStore.getState().logout();
    expect(useAuthStore.getState()).toMatchObject({ status: "anonymous", user: null, accessToken: null });
    expect(await stored()).toBeNull();
    expect(queryClient.getQueryData(["friends"])).toBeUndefined();
  });

  it("ends the session when the service says it was revoked", async () => {
    await start("r1", [tokens("a1", null), json(401, { error: "session_revoked", message: "x" })]);
    queryClient.setQueryData(["friends"], ["bob"]);
    await expect(useAuthStore.getState().api.friends.list()).rejects.toMatchObject({ status: 401 });
    await vi.waitFor(async () => expect(await stored()).toBeNull(), untilHolds);
    expect(useAuthStore.getState().status).toBe("anonymous");
    expect(queryClient.getQueryData(["friends"])).toBeUndefined();
  });
});

describe("updateSettings", () => {
  it.each<[string, string | undefined, boolean]>([
    ["unchanged", SERVICE, false],
    ["empty", "", false],
    ["absent", undefined, false],
    ["new", "http://127.0.0.1:7", true],
  ])("with the address %s", async (_name, address, moves) => {
    await start("r1", tokens("a1", null));
    const before = useAuthStore.getState().api;
    const changes = address === undefined ? { concurrency: 3 } : { api_url: address, concurrency: 3 };
    await useAuthStore.getState().updateSettings(changes);

    const state = useAuthStore.getState();
    const saved = (await bridge.getSettings()) as Record<string, unknown>;
    expect(saved.concurrency).toBe(3);
    expect(state.settings?.concurrency).toBe(3);
    if (moves) {
      // The new address gets a new client and no session from the old one.
      expect(state.api).not.toBe(before);
      expect(state.api.baseUrl).toBe("http://127.0.0.1:7");
      expect(state).toMatchObject({ status: "anonymous", accessToken: null, user: null });
      expect(await stored()).toBeNull();
      expect(saved.api_url).toBe("http://127.0.0.1:7");
    } else {
      expect(state.api).toBe(before);
      expect(state).toMatchObject({ status: "authenticated", accessToken: "a1", user: user("ann") });
      expect(await stored()).toBe("r1");
      // The record is saved as given, an empty address included.
      expect(saved.api_url).toBe(address ?? SERVICE);
    }
  });

  it("changes nothing in memory when saving fails", async () => {
    await start(null);
    const before = useAuthStore.getState();
    vi.spyOn(bridge, "saveSettings").mockRejectedValue("disk full");
    await expect(before.updateSettings({ starfield: false })).rejects.toBe("disk full");
    expect(useAuthStore.getState().settings).toBe(before.settings);
    expect(useAuthStore.getState().api).toBe(before.api);
  });
});
