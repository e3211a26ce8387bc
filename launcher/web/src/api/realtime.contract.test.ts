// The real-time client with the platform's WebSocket (the test page's)
// against the demo service's channel.
import { describe, expect, it } from "vitest";
import { control, demoService, signedIn } from "./demo-service";
import { RealtimeClient } from "./realtime";
import type { RealtimeMessage } from "./types";

const sockets = async () =>
  ((await control("GET", "/__test/connections")) as { users: Record<string, { sockets: number }> }).users.demo?.sockets ?? 0;

describe.skipIf(!demoService)("real-time channel against the demo service", () => {
  it("authenticates, receives a pushed message, and leaves on stop", async () => {
    await control("POST", "/__test/reset");
    const { token } = await signedIn();
    const client = new RealtimeClient(demoService! + "/", async () => token);
    const seen: RealtimeMessage[] = [];
    client.on((message) => seen.push(message));
    client.start();
    await expect.poll(() => client.connected).toBe(true);
    expect(seen[0]).toEqual({ type: "ready" });
    expect(await sockets()).toBe(1);

    await control("POST", "/__test/push", { user: "demo", message: { type: "achievement", title: "Первый полёт" } });
    await expect.poll(() => seen.length).toBe(2);
    expect(seen[1]).toEqual({ type: "achievement", title: "Первый полёт" });

    client.stop();
    await expect.poll(sockets).toBe(0);
  });

  it("with a refused token never becomes ready and keeps no socket", async () => {
    const client = new RealtimeClient(demoService!, async () => "not-a-token", { random: () => 0 });
    const seen: RealtimeMessage[] = [];
    client.on((message) => seen.push(message));
    client.start();
    // The service's refusal is the sentinel: a "ready" would have come before it.
    await expect.poll(() => seen.map((m) => m.type)).toContain("error");
    client.stop();
    expect(seen.map((m) => m.type)).not.toContain("ready");
    expect(client.connected).toBe(false);
  });
});
