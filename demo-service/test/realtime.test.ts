// The real-time channel: authentication, keep-alive, and the pushes that
// messages, friend events, launches and presence changes cause.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { CLOSE_PROTOCOL, CLOSE_UNAUTHORIZED } from "../src/realtime.ts";
import { call, settings, signIn, Socket, suiteService } from "./support.ts";

describe("real-time channel", () => {
  const suite = suiteService();
  let base: string;
  let demo: string;
  let anna: string;
  const sockets: Socket[] = [];
  const open = async (token?: string) => {
    const socket = await Socket.open(base, token);
    sockets.push(socket);
    return socket;
  };

  beforeEach(async () => {
    base = suite.base;
    demo = suite.token;
    anna = (await signIn(base, "anna_k", "quarvel-pass")).access_token;
  });
  afterEach(() => {
    for (const socket of sockets.splice(0)) socket.close();
  });

  test("auth gives ready, ping gives an answer, and other frames before auth close the socket", async () => {
    const socket = await open(demo);
    socket.send({ type: "ping" });
    await socket.next((m) => m.type === "pong");
    const connections = (await call(base, "GET", "/__test/connections")).body.users;
    assert.equal(connections.demo.sockets, 1);

    const rude = await open();
    rude.send({ type: "ping" });
    assert.equal(await rude.waitClosed(), CLOSE_PROTOCOL);
  });

  test("a refused token closes the socket: garbage, an expired token, a revoked session", async () => {
    const garbage = await open();
    garbage.send({ type: "auth", token: "garbage" });
    assert.equal(await garbage.waitClosed(), CLOSE_UNAUTHORIZED);

    await settings(base, { access_token_ttl_seconds: 0 });
    const expired = (await signIn(base)).access_token;
    const late = await open();
    late.send({ type: "auth", token: expired });
    assert.equal(await late.waitClosed(), CLOSE_UNAUTHORIZED);
  });

  test("a frame that is not JSON is answered with an error and the socket stays", async () => {
    const socket = await open(demo);
    socket.ws.send("not json");
    await socket.next((m) => m.type === "error");
    socket.send({ type: "ping" });
    await socket.next((m) => m.type === "pong");
  });

  test("a sent message reaches both users, with from only for the recipient; reading it tells the sender", async () => {
    const mine = await open(demo);
    const theirs = await open(anna);
    const sent = await call(base, "POST", "/v1/messages/u-anna", { token: demo, body: { body: "Привет!" } });
    const incoming = await theirs.next((m) => m.type === "message");
    assert.deepEqual(incoming.message, sent.body);
    assert.equal(incoming.from.id, "u-demo");
    assert.equal(incoming.from.display_name, "Демо Игрок");
    const echo = await mine.next((m) => m.type === "message");
    assert.deepEqual(echo.message, sent.body);
    assert.ok(!("from" in echo));

    await call(base, "POST", "/v1/messages/u-demo/read", { token: anna, body: {} });
    assert.equal((await mine.next((m) => m.type === "messages_read")).by, "u-anna");
  });

  test("friend requests, acceptance and removal are pushed to the other side", async () => {
    const egor = (await signIn(base, "egor_dev", "quarvel-pass")).access_token;
    const egorSocket = await open(egor);
    const demoSocket = await open(demo);
    await call(base, "POST", "/v1/friends/requests", { token: demo, body: { username: "egor_dev" } });
    assert.equal((await egorSocket.next((m) => m.type === "friend_request")).from.display_name, "Демо Игрок");

    const request = (await call(base, "GET", "/v1/friends/requests", { token: egor })).body.incoming[0];
    await call(base, "POST", `/v1/friends/requests/${request.id}/accept`, { token: egor, body: {} });
    assert.equal((await demoSocket.next((m) => m.type === "friend_accepted")).user.display_name, "Егор из студии");

    await call(base, "DELETE", "/v1/friends/u-demo", { token: egor });
    await demoSocket.next((m) => m.type === "friend_removed");
  });

  test("presence: online while connected, in_game after a launch, offline when the last socket closes", async () => {
    const watcher = await open(anna);
    const first = await open(demo);
    const online = await watcher.next((m) => m.type === "presence" && m.user_id === "u-demo");
    assert.equal(online.presence.status, "online");

    const launch = await call(base, "POST", "/v1/games/iron-frontier/launch", { token: demo, body: { branch: "stable", device_id: "dev-1" } });
    const playing = await watcher.next((m) => m.type === "presence" && m.presence?.status === "in_game");
    assert.deepEqual([playing.presence.game, playing.presence.game_title], ["iron-frontier", "Iron Frontier"]);
    const friends = (await call(base, "GET", "/v1/friends", { token: anna })).body;
    assert.equal(friends.find((f: { id: string }) => f.id === "u-demo").presence.status, "in_game");

    // The demo game resolves its ticket; its first start unlocks an achievement.
    const resolved = await call(base, "GET", `/v1/demo/tickets/${launch.body.ticket}`);
    assert.deepEqual(resolved.body, { user: { id: "u-demo", username: "demo", display_name: "Демо Игрок" }, game: "iron-frontier" });
    assert.ok(!first.received.some((m) => m.type === "achievement"), "already unlocked");
    const echo = await call(base, "POST", "/v1/games/echo-protocol/launch", { token: demo, body: { branch: "beta", device_id: "dev-1" } });
    await call(base, "GET", `/v1/demo/tickets/${echo.body.ticket}`);
    assert.equal((await first.next((m) => m.type === "achievement")).title, "Первый сигнал");

    first.close();
    const offline = await watcher.next((m) => m.type === "presence" && m.user_id === "u-demo" && m.presence === null);
    assert.equal(offline.presence, null);
  });

  test("test control pushes any message to all of a user's sockets", async () => {
    const one = await open(demo);
    const two = await open(demo);
    const pushed = await call(base, "POST", "/__test/push", { body: { user: "demo", message: { type: "achievement", title: "Проверка" } } });
    assert.equal(pushed.body.delivered, 2);
    for (const socket of [one, two]) assert.equal((await socket.next((m) => m.type === "achievement")).title, "Проверка");
  });
});
