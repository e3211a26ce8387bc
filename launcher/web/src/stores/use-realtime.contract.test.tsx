// The shell's live channel against the demo service: exactly one socket
// under StrictMode, a new one at a new address (the same service reached by
// another name), none after sign-out, and no restart for a changed user
// record of the same id.
import { StrictMode } from "react";
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { control, demoService } from "../api/demo-service";
import { useAuthStore } from "./auth";
import { liveRealtimeClient, useRealtime } from "./use-realtime";

async function sockets(): Promise<number> {
  const answer = await control("GET", "/__test/connections");
  return (answer as { users: Record<string, { sockets: number }> }).users.demo?.sockets ?? 0;
}

// Signs the store in at `base` as the demo account.
async function signIn(base: string) {
  const api: ApiClient = new ApiClient({
    baseUrl: base,
    client: "launcher",
    getToken: () => useAuthStore.getState().accessToken,
    refresh: async () => undefined,
  });
  const answer = await api.auth.login("demo", "quarvel-demo", "dev-contract");
  act(() => useAuthStore.setState({ api, user: answer.user, accessToken: answer.access_token, status: "authenticated" }));
}

describe.skipIf(!demoService)("the live channel of the shell", () => {
  it("keeps one socket, moves with the address, and closes on sign-out", async () => {
    await control("POST", "/__test/reset");
    await signIn(demoService!);
    const { unmount } = renderHook(() => useRealtime(), { wrapper: StrictMode });
    await expect.poll(() => liveRealtimeClient()?.connected).toBe(true);
    expect(await sockets()).toBe(1);

    // A new record of the same user does not restart the channel.
    const first = liveRealtimeClient();
    act(() => useAuthStore.setState({ user: { ...useAuthStore.getState().user!, display_name: "Другое имя" } }));
    expect(liveRealtimeClient()).toBe(first);

    const moved = demoService!.replace("127.0.0.1", "localhost");
    await signIn(moved);
    expect(liveRealtimeClient()).not.toBe(first);
    expect(liveRealtimeClient()?.baseUrl).toBe(moved);
    await expect.poll(() => liveRealtimeClient()?.connected).toBe(true);
    expect(first?.connected).toBe(false);
    await expect.poll(sockets).toBe(1);

    act(() => useAuthStore.setState({ user: null, accessToken: null, status: "anonymous" }));
    await expect.poll(sockets).toBe(0);
    expect(liveRealtimeClient()).toBeUndefined();
    unmount();
  });
});
