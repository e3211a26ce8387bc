// Sign-in links against a scripted service (fetch stand-in, as in
// auth.test.ts): which links are exchanged and which toasts they raise.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { json, recordingFetch } from "../api/test-fetch";
import { bridge } from "../bridge/bridge";
import * as toasts from "../ui/toasts";
import { readStoredToken, REFRESH_TOKEN_KEY, useAuthStore } from "./auth";
import { useHostStore } from "./host";
import { clearPendingSignIn, markProviderSignInStarted, PENDING_SIGN_IN_MS } from "./sign-in-link";
import { handleSignInLink } from "./use-deep-link-login";

const account = {
  id: "1",
  username: "ann",
  display_name: "Ann",
  email: "ann@example.com",
  avatar_url: null,
  bio: null,
  created_at: "2024-01-01T00:00:00Z",
  email_verified: true,
  has_password: false,
  role: "user",
};

let calls: ReturnType<typeof recordingFetch>["calls"];
let errorToast: ReturnType<typeof vi.spyOn>;

function serve(exchange = json(200, { access_token: "a", refresh_token: "r", user: account })) {
  const service = recordingFetch(exchange);
  vi.stubGlobal("fetch", service.fetch);
  calls = service.calls;
}

beforeEach(async () => {
  await bridge.secretDelete(REFRESH_TOKEN_KEY);
  useAuthStore.setState(useAuthStore.getInitialState(), true);
  useAuthStore.setState({ status: "anonymous" });
  useHostStore.setState({ deviceId: "dev-1" });
  clearPendingSignIn();
  errorToast = vi.spyOn(toasts.toast, "error");
  serve();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

type Pending = "pending" | "not pending" | "expired";

function prepare(pending: Pending, signedIn: boolean) {
  if (pending === "pending") markProviderSignInStarted();
  if (pending === "expired") markProviderSignInStarted(Date.now() - PENDING_SIGN_IN_MS - 1000);
  if (signedIn) useAuthStore.setState({ status: "authenticated", accessToken: "old", user: { ...account, id: "2" } });
}

// Delivers the link as often as the host does and lets every handler finish.
async function deliver(link: string, times: number) {
  await Promise.all(Array.from({ length: times }, () => handleSignInLink(link)));
}

describe("a link with a code", () => {
  it.each<[Pending, boolean, number, number]>([
    ["pending", false, 1, 1],
    ["pending", false, 2, 1],
    ["not pending", false, 1, 0],
    ["expired", false, 1, 0],
    ["pending", true, 1, 0],
    ["not pending", true, 2, 0],
  ])("%s, signed in %s, delivered %i time(s): %i exchange(s)", async (pending, signedIn, times, exchanges) => {
    prepare(pending, signedIn);
    await deliver("quarvel://auth?code=c%2B1", times);
    expect(calls.map((c) => JSON.parse(String(c.body)))).toEqual(
      Array(exchanges).fill({ code: "c+1", client: "launcher", device_id: "dev-1" }),
    );
    expect(errorToast).not.toHaveBeenCalled();
    if (exchanges > 0) {
      expect(useAuthStore.getState()).toMatchObject({ status: "authenticated", accessToken: "a" });
      expect(readStoredToken(await bridge.secretGet(REFRESH_TOKEN_KEY))).toEqual({
        token: "r",
        issuer: useAuthStore.getState().api.baseUrl,
      });
    } else {
      expect(useAuthStore.getState().accessToken).toBe(signedIn ? "old" : null);
    }
  });

  it("shows the service's message when the exchange fails, once", async () => {
    serve(json(400, { error: "invalid_code", message: "Код входа устарел" }));
    prepare("pending", false);
    await deliver("quarvel://auth?code=spent", 2);
    expect(calls).toHaveLength(1);
    expect(errorToast.mock.calls).toEqual([["Вход не выполнен", "Код входа устарел"]]);
    expect(useAuthStore.getState().status).toBe("anonymous");
  });

  it("is not applied when its exchange answers after the session ended, and is ended at its service", async () => {
    let answer!: (response: Response) => void;
    const service = recordingFetch((request) =>
      request.url.endsWith("/v1/auth/oauth/exchange")
        ? new Promise<Response>((resolve) => (answer = resolve))
        : new Response(null, { status: 204 }),
    );
    vi.stubGlobal("fetch", service.fetch);
    prepare("pending", false);
    const old = useAuthStore.getState().api.baseUrl;
    const done = deliver("quarvel://auth?code=c1", 1);
    await vi.waitFor(() => expect(service.calls).toHaveLength(1));
    await useAuthStore.getState().updateSettings({ api_url: "http://127.0.0.1:7" });
    answer(json(200, { access_token: "a", refresh_token: "r", user: account }));
    await done;
    expect(useAuthStore.getState()).toMatchObject({ status: "anonymous", accessToken: null, user: null });
    expect(await bridge.secretGet(REFRESH_TOKEN_KEY)).toBeNull();
    expect(service.calls.map((c) => [c.url, c.body])).toEqual([
      [old + "/v1/auth/oauth/exchange", JSON.stringify({ code: "c1", client: "launcher", device_id: "dev-1" })],
      [old + "/v1/auth/logout", JSON.stringify({ refresh_token: "r" })],
    ]);
    expect(errorToast).not.toHaveBeenCalled();
  });
});

describe("a link with an error or nothing", () => {
  it.each<[string, Pending, boolean, string | null]>([
    ["quarvel://auth?error=email_required", "pending", false, "Провайдер не передал почту"],
    ["quarvel://auth?error=access_denied&code=c1", "pending", false, "Попробуйте ещё раз"],
    ["quarvel://auth?error=email_required", "not pending", false, null],
    ["quarvel://auth?error=access_denied", "pending", true, null],
  ])("%s, %s, signed in %s", async (link, pending, signedIn, text) => {
    prepare(pending, signedIn);
    await deliver(link, 2);
    expect(calls).toEqual([]);
    expect(errorToast.mock.calls).toEqual(text === null ? [] : [["Вход не выполнен", text]]);
  });

  it("leaves a pending sign-in waiting after a link without code or error", async () => {
    prepare("pending", false);
    await deliver("quarvel://auth", 1);
    expect(calls).toEqual([]);
    await deliver("quarvel://auth?code=c1", 1);
    expect(calls).toHaveLength(1);
  });
});
