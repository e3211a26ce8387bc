// In test mode the service answers only requests addressed to it by its
// loopback name and port: a page on a name rebound to 127.0.0.1 sends its
// own name in Host and must not reach the request log, the codes or the
// controls.
import assert from "node:assert/strict";
import { request } from "node:http";
import { after, before, describe, test } from "node:test";
import { call, startTestService, type TestService } from "./support.ts";

interface RawReply {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** A request to the service's port with the Host header given as is. */
function withHost(port: number, method: string, path: string, host: string, headers: Record<string, string> = {}): Promise<RawReply> {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, method, path, setHost: false, headers: { ...headers, host } }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (chunk: Buffer) => chunks.push(chunk));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks).toString("utf8") }));
      res.on("error", reject);
    });
    // A refused upgrade comes back as a plain response.
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode ?? 0, headers: res.headers, body: "" });
    });
    req.on("error", reject);
    req.end();
  });
}

describe("host check in test mode", () => {
  let service: TestService;
  let port: number;
  before(async () => {
    service = await startTestService();
    port = service.running.port;
  });
  after(() => service.close());

  test("a foreign or ill-fitting Host is refused with 421 and nothing is logged or changed", async () => {
    await call(service.base, "DELETE", "/__test/requests");
    await call(service.base, "POST", "/__test/settings", { body: { access_token_ttl_seconds: 900 } });
    const hosts = [
      `evil.example:${port}`,
      "evil.example",
      `localhost.evil.example:${port}`,
      `127.0.0.1.nip.io:${port}`,
      `127.0.0.1:${port + 1}`,
      `localhost:${port}0`,
      "127.0.0.1",
      `127.0.0.2:${port}`,
      `0.0.0.0:${port}`,
      `[::ffff:127.0.0.1]:${port}`,
    ];
    const requests: [string, string][] = [
      ["GET", "/__test/requests"],
      ["GET", "/__test/email-code?email=demo@quarvel.local"],
      ["POST", "/__test/reset"],
      ["GET", "/v1/auth/providers"],
      ["OPTIONS", "/v1/users/me"],
    ];
    for (const host of hosts) {
      for (const [method, path] of requests) {
        const reply = await withHost(port, method, path, host);
        assert.equal(reply.status, 421, `${method} ${path} for ${JSON.stringify(host)}`);
        assert.equal(JSON.parse(reply.body).error, "misdirected_request");
        assert.equal(reply.headers["access-control-allow-origin"], undefined);
      }
      const upgrade = await withHost(port, "GET", "/v1/ws", host, {
        connection: "Upgrade",
        upgrade: "websocket",
        "sec-websocket-version": "13",
        "sec-websocket-key": "dGhlIHNhbXBsZSBub25jZQ==",
      });
      assert.equal(upgrade.status, 421, `socket for ${JSON.stringify(host)}`);
    }
    const log = await call(service.base, "GET", "/__test/requests");
    assert.deepEqual(log.body, []);
  });

  test("the loopback address, localhost and [::1] with the service's port are served", async () => {
    for (const host of [`127.0.0.1:${port}`, `localhost:${port}`, `LocalHost:${port}`, `[::1]:${port}`]) {
      assert.equal((await withHost(port, "GET", "/v1/auth/providers", host)).status, 200, host);
      assert.equal((await withHost(port, "GET", "/__test/requests", host)).status, 200, host);
      const upgrade = await withHost(port, "GET", "/v1/ws", host, {
        connection: "Upgrade",
        upgrade: "websocket",
        "sec-websocket-version": "13",
        "sec-websocket-key": "dGhlIHNhbXBsZSBub25jZQ==",
      });
      assert.equal(upgrade.status, 101, `socket for ${host}`);
    }
  });
});

describe("host check outside test mode", () => {
  let service: TestService;
  before(async () => {
    service = await startTestService({ test: false });
  });
  after(() => service.close());

  test("any Host reaches the API, which holds no test controls", async () => {
    const port = service.running.port;
    assert.equal((await withHost(port, "GET", "/v1/auth/providers", "api.quarvel.example")).status, 200);
    assert.equal((await withHost(port, "GET", "/__test/requests", "api.quarvel.example")).status, 404);
  });
});
