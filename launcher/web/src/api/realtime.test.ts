// @vitest-environment node
// The platform's WebSocket is replaced by a scripted one: the timing of
// reconnections and pings can only be checked with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RealtimeClient, realtimeEndpoint, reconnectDelay, type SocketLike } from "./realtime";
import type { RealtimeMessage } from "./types";

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: unknown[] = [];
  closed = false;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.closed = true;
    this.readyState = 3;
    // The platform reports the close later, as a task.
    setTimeout(() => this.onclose?.({} as CloseEvent), 0);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({} as Event);
  }
  receive(text: string) {
    this.onmessage?.({ data: text } as MessageEvent);
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({} as CloseEvent);
  }
}

let sockets: FakeSocket[];
let tokens: (string | undefined)[];
let getToken: ReturnType<typeof vi.fn<() => Promise<string | undefined>>>;

function client(base = "https://svc.test/", random = () => 0) {
  return new RealtimeClient(base, getToken, {
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    random,
  });
}

// Lets pending promise callbacks (the token wait) run.
const settle = () => vi.advanceTimersByTimeAsync(0);

async function connected(c: RealtimeClient, token = "t1") {
  tokens.push(token);
  c.start();
  await settle();
  const socket = sockets[sockets.length - 1];
  socket.open();
  socket.receive('{"type":"ready"}');
  return socket;
}

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  tokens = [];
  getToken = vi.fn(async () => tokens.shift());
});
afterEach(() => {
  vi.useRealTimers();
});

describe("endpoint", () => {
  it.each([
    ["https://svc.test/", "wss://svc.test/v1/ws"],
    ["https://svc.test", "wss://svc.test/v1/ws"],
    ["http://127.0.0.1:8000", "ws://127.0.0.1:8000/v1/ws"],
    ["http://127.0.0.1:8000/api/", "ws://127.0.0.1:8000/api/v1/ws"],
    ["https://svc.test//", "wss://svc.test//v1/ws"],
  ])("%s → %s", (base, url) => {
    expect(realtimeEndpoint(base)).toBe(url);
  });
});

describe("reconnection", () => {
  it("without a token opens no socket and waits 1, 2, 4, 8, 16, then 30 s", async () => {
    const c = client(undefined, () => 0.998);
    c.start();
    await settle();
    const waits = [1, 2, 4, 8, 16, 30, 30];
    for (const [i, seconds] of waits.entries()) {
      await vi.advanceTimersByTimeAsync(seconds * 1000 + 499 - 1);
      expect(getToken).toHaveBeenCalledTimes(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(getToken).toHaveBeenCalledTimes(i + 2);
    }
    expect(sockets).toHaveLength(0);
    c.stop();
  });

  it.each([
    [0, 0, 1000],
    [3, 0.5, 8250],
    [5, 0, 30_000],
    [40, 1, 30_500],
  ])("delay after %i failures with random %s is %i ms", (retry, random, delay) => {
    expect(reconnectDelay(retry, () => random)).toBe(delay);
  });

  it("after a ready connection is lost, tries again after 1 s with a fresh token", async () => {
    const c = client();
    const first = await connected(c, "t1");
    expect(first.url).toBe("wss://svc.test/v1/ws");
    expect(first.sent).toEqual([{ type: "auth", token: "t1" }]);
    expect(c.connected).toBe(true);
    tokens.push("t2");
    first.drop();
    expect(c.connected).toBe(false);
    await vi.advanceTimersByTimeAsync(999);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(2);
    sockets[1].open();
    expect(sockets[1].sent).toEqual([{ type: "auth", token: "t2" }]);
    c.stop();
  });

  it("a socket that never got ready keeps the delays growing", async () => {
    const c = client();
    tokens.push("a", "b", "c");
    c.start();
    await settle();
    sockets[0].drop();
    await vi.advanceTimersByTimeAsync(1000);
    sockets[1].drop();
    await vi.advanceTimersByTimeAsync(1999);
    expect(sockets).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(3);
    c.stop();
  });
});

describe("ping", () => {
  it("goes 30 s after ready; a second ready restarts the period instead of adding a timer", async () => {
    const c = client();
    const socket = await connected(c);
    const pings = () => socket.sent.filter((m) => (m as { type: string }).type === "ping").length;
    await vi.advanceTimersByTimeAsync(29_999);
    expect(pings()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pings()).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    socket.receive('{"type":"ready"}');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(pings()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pings()).toBe(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pings()).toBe(4);
    c.stop();
  });

  it("stops with the connection", async () => {
    const c = client();
    const socket = await connected(c);
    socket.drop();
    const sentBefore = socket.sent.length;
    c.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(socket.sent).toHaveLength(sentBefore);
  });
});

describe("messages", () => {
  it("reach every listener in order, ready included; bad frames reach none", async () => {
    const c = client();
    const seen: RealtimeMessage[] = [];
    const off = c.on((m) => seen.push(m));
    const socket = await connected(c);
    socket.receive("not json");
    socket.receive("");
    socket.receive("42");
    socket.receive('{"type":"friend_removed"}');
    socket.receive('{"type":"something_new","x":1}');
    expect(seen.map((m) => m.type)).toEqual(["ready", "friend_removed", "something_new"]);

    const late: RealtimeMessage[] = [];
    c.on((m) => late.push(m));
    off();
    socket.receive('{"type":"achievement","title":"Первый шаг"}');
    expect(seen).toHaveLength(3);
    expect(late).toEqual([{ type: "achievement", title: "Первый шаг" }]);
    c.stop();
  });

  it("send drops messages while no socket is open", async () => {
    const c = client();
    c.send({ type: "ping" });
    tokens.push("t");
    c.start();
    await settle();
    c.send({ type: "ping" });
    expect(sockets[0].sent).toEqual([]);
    sockets[0].open();
    c.send({ type: "ping" });
    expect(sockets[0].sent).toEqual([{ type: "auth", token: "t" }, { type: "ping" }]);
    c.stop();
  });
});

describe("start and stop", () => {
  it("start twice opens one socket", async () => {
    const c = client();
    tokens.push("t", "t");
    c.start();
    c.start();
    await settle();
    expect(sockets).toHaveLength(1);
    expect(getToken).toHaveBeenCalledTimes(1);
    c.stop();
  });

  it("stop during the reconnection delay: no further connection", async () => {
    const c = client();
    c.start();
    await settle();
    c.stop();
    tokens.push("t");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(getToken).toHaveBeenCalledTimes(1);
    expect(sockets).toHaveLength(0);
  });

  it("stop while the token is fetched: no socket", async () => {
    let release!: (token: string) => void;
    getToken.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    const c = client();
    c.start();
    c.stop();
    release("t");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sockets).toHaveLength(0);
  });

  it("stop then start while the first token is still coming opens one socket", async () => {
    let release!: (token: string) => void;
    getToken.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    const c = client();
    c.start();
    c.stop();
    tokens.push("second");
    c.start();
    await settle();
    release("first");
    await settle();
    expect(sockets).toHaveLength(1);
    sockets[0].open();
    expect(sockets[0].sent).toEqual([{ type: "auth", token: "second" }]);
    c.stop();
  });

  it("closes the socket on stop, and its late close neither reconnects nor touches a newer connection", async () => {
    const c = client();
    const first = await connected(c, "a");
    c.stop();
    expect(first.closed).toBe(true);
    expect(c.connected).toBe(false);
    const second = await connected(c, "b");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(c.connected).toBe(true);
    expect(second.sent).toContainEqual({ type: "ping" });
    expect(sockets).toHaveLength(2);
    c.stop();
  });

  it("a refused token source counts as no token", async () => {
    getToken.mockRejectedValueOnce(new Error("offline"));
    const c = client();
    c.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(getToken).toHaveBeenCalledTimes(2);
    expect(sockets).toHaveLength(0);
    c.stop();
  });
});
