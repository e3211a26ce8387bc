// Client mistakes get a JSON error with a fitting 4xx status and a Russian
// message; none of them takes the service down or becomes a 500.
import assert from "node:assert/strict";
import { connect } from "node:net";
import { after, before, describe, test } from "node:test";
import { call, RUSSIAN, signIn, startTestService, type TestService } from "./support.ts";

const PNG = Buffer.concat([Buffer.from("89504e470d0a1a0a0000000d49484452", "hex"), Buffer.alloc(64, 1)]);

function multipart(name: string, bytes: Buffer, type = "image/png") {
  const boundary = "----quarvel-test-boundary";
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="a.png"\r\nContent-Type: ${type}\r\n\r\n`),
    bytes,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return { body: new Uint8Array(body), headers: { "content-type": `multipart/form-data; boundary=${boundary}` } };
}

describe("bad input", () => {
  let service: TestService;
  let token: string;
  before(async () => {
    service = await startTestService();
    token = (await signIn(service.base)).access_token;
  });
  after(() => service.close());

  const json = { "content-type": "application/json" };
  const cases: { name: string; method: string; path: string; body?: unknown; headers?: Record<string, string>; status: number; code?: string }[] = [
    { name: "malformed JSON", method: "POST", path: "/v1/auth/login", body: '{"login": "demo",', headers: json, status: 400, code: "invalid_json" },
    { name: "a JSON array", method: "POST", path: "/v1/auth/login", body: "[1,2]", headers: json, status: 422 },
    { name: "a JSON string", method: "POST", path: "/v1/auth/login", body: '"demo"', headers: json, status: 422 },
    { name: "a missing field", method: "POST", path: "/v1/auth/login", body: { login: "demo" }, status: 422, code: "validation_error" },
    { name: "an empty body", method: "POST", path: "/v1/auth/register", status: 422 },
    { name: "a number for a text", method: "POST", path: "/v1/auth/login", body: { login: 1, password: "x" }, status: 422 },
    { name: "an object for a text", method: "POST", path: "/v1/messages/u-anna", body: { body: { text: "hi" } }, status: 422 },
    { name: "null for a required text", method: "POST", path: "/v1/auth/refresh", body: { refresh_token: null }, status: 422 },
    { name: "a number for the display name", method: "PATCH", path: "/v1/users/me", body: { display_name: 5 }, status: 422 },
    { name: "a JSON body over 64 KiB", method: "POST", path: "/v1/messages/u-anna", body: { body: "x".repeat(70 * 1024) }, status: 413, code: "payload_too_large" },
    { name: "an unknown route", method: "GET", path: "/v1/nothing/here", status: 404, code: "not_found" },
    { name: "the root", method: "GET", path: "/", status: 404 },
    { name: "a wrong method", method: "PUT", path: "/v1/games", status: 405, code: "method_not_allowed" },
    { name: "a broken percent escape", method: "GET", path: "/v1/users/%E0%A4%A", status: 400 },
    { name: "a limit that is no number", method: "GET", path: "/v1/news?limit=ten", status: 422 },
    { name: "include_past that is no boolean", method: "GET", path: "/v1/events?include_past=maybe", status: 422 },
    { name: "a before that is no message here", method: "GET", path: "/v1/messages/u-anna?before=m-nope", status: 422 },
    { name: "a code of letters", method: "POST", path: "/v1/auth/password/reset", body: { email: "demo@quarvel.local", code: "abcdef", password: "long-enough" }, status: 400 },
    { name: "an avatar as JSON", method: "POST", path: "/v1/users/me/avatar", body: { file: "x" }, status: 422 },
    { name: "an avatar in another field", method: "POST", path: "/v1/users/me/avatar", ...multipart("picture", PNG), status: 422 },
    { name: "an avatar that is no image", method: "POST", path: "/v1/users/me/avatar", ...multipart("file", Buffer.from("GIF89a........"), "image/gif"), status: 415 },
    { name: "an avatar over 2 MiB", method: "POST", path: "/v1/users/me/avatar", ...multipart("file", Buffer.concat([PNG, Buffer.alloc(2 * 1024 * 1024)])), status: 413 },
    { name: "a test route's bad settings", method: "POST", path: "/__test/settings", body: { access_token_ttl_seconds: -1 }, status: 422 },
    { name: "a push without a message", method: "POST", path: "/__test/push", body: { user: "demo" }, status: 422 },
  ];

  for (const c of cases) {
    test(`${c.name}: ${c.status}`, async () => {
      const reply = await call(service.base, c.method, c.path, { token, body: c.body, headers: c.headers });
      assert.equal(reply.status, c.status, JSON.stringify(reply.body));
      assert.match(reply.headers.get("content-type") ?? "", /^application\/json/);
      if (c.code) assert.equal(reply.body.error, c.code);
      assert.match(reply.body.message, RUSSIAN);
    });
  }

  test("an avatar upload of each allowed type is served back as sent", async () => {
    const images: [string, Buffer][] = [
      ["image/png", PNG],
      // Image bytes that happen to hold the boundary text (not after a line break) stay whole.
      ["image/png", Buffer.concat([PNG, Buffer.from("------quarvel-test-boundary--"), PNG])],
      ["image/jpeg", Buffer.concat([Buffer.from("ffd8ffe0", "hex"), Buffer.alloc(32, 7)])],
      ["image/webp", Buffer.concat([Buffer.from("RIFF\x24\x00\x00\x00WEBPVP8 ", "latin1"), Buffer.alloc(32, 3)])],
    ];
    for (const [type, bytes] of images) {
      const reply = await call(service.base, "POST", "/v1/users/me/avatar", { token, ...multipart("file", bytes, type) });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      const image = await fetch(reply.body.avatar_url);
      assert.equal(image.headers.get("content-type"), type);
      assert.ok(Buffer.from(await image.arrayBuffer()).equals(bytes));
    }
  });

  test("garbage on the wire and a dropped upload leave the service answering", async () => {
    await new Promise<void>((resolve) => {
      const socket = connect(service.running.port, "127.0.0.1", () => socket.end("NOT HTTP AT ALL\r\n\r\n"));
      socket.on("close", () => resolve());
      socket.on("error", () => resolve());
      socket.resume();
    });
    await new Promise<void>((resolve) => {
      const socket = connect(service.running.port, "127.0.0.1", () => {
        socket.write(`POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:${service.running.port}\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"login":`);
        setTimeout(() => socket.destroy(), 50);
      });
      socket.on("close", () => resolve());
    });
    assert.equal((await call(service.base, "GET", "/v1/auth/providers")).status, 200);
  });
});
