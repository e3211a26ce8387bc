// Test helpers: a real service on a loopback port, its client and sign-in.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, beforeEach } from "node:test";
import { WebSocket } from "ws";
import { startServer, type Running } from "../src/server.ts";
import type { Options } from "../src/service.ts";

export const serviceDir = fileURLToPath(new URL("..", import.meta.url));
export const fixtures = join(serviceDir, "..", "tests", "fixtures");

/** A new temporary folder, removed when the test process ends. */
export function tempDir(prefix: string): string {
  const made = mkdtempSync(join(tmpdir(), `quarvel-${prefix}-`));
  process.once("exit", () => rmSync(made, { recursive: true, force: true }));
  return made;
}

// One data folder for the whole run: the content files are made once.
let sharedData: string | null = null;
export function dataDir(): string {
  sharedData ??= tempDir("demo-test");
  return sharedData;
}

export interface TestService {
  running: Running;
  base: string;
  printed: string[];
  close(): Promise<void>;
}

export async function startTestService(overrides: Partial<Options> = {}): Promise<TestService> {
  const printed: string[] = [];
  const running = await startServer(
    {
      port: 0,
      dataDir: dataDir(),
      test: true,
      gameProgram: null,
      sizeDivisor: 25,
      seedDir: join(serviceDir, "seed"),
      updaterKeys: { test: join(fixtures, "updater-test-key.sec"), other: join(fixtures, "updater-other-key.sec") },
      ...overrides,
    },
    (line) => printed.push(line),
  );
  return { running, base: `http://127.0.0.1:${running.port}`, printed, close: () => running.close() };
}

export interface Suite {
  service: TestService;
  base: string;
  /** The demo account's access token, fresh for each test. */
  token: string;
}

/** For a describe block: a service started before and closed after it, reset before each test with demo signed in. */
export function suiteService(): Suite {
  const suite = {} as Suite;
  before(async () => {
    suite.service = await startTestService();
    suite.base = suite.service.base;
  });
  after(() => suite.service.close());
  beforeEach(async () => {
    await call(suite.base, "POST", "/__test/reset");
    suite.token = (await signIn(suite.base)).access_token;
  });
  return suite;
}

export interface Reply {
  status: number;
  headers: Headers;
  body: any;
}

/** A request with a JSON body (an object) or a raw one (a string or bytes). */
export async function call(
  base: string,
  method: string,
  path: string,
  options: { token?: string | null; body?: unknown; headers?: Record<string, string> } = {},
): Promise<Reply> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.token) headers.authorization = `Bearer ${options.token}`;
  let body: string | Uint8Array | undefined;
  if (typeof options.body === "string" || options.body instanceof Uint8Array) body = options.body;
  else if (options.body !== undefined) {
    body = JSON.stringify(options.body);
    headers["content-type"] ??= "application/json";
  }
  const res = await fetch(base + path, { method, headers, body, redirect: "manual" });
  const type = res.headers.get("content-type") ?? "";
  const payload = type.includes("application/json") ? await res.json() : await res.text();
  return { status: res.status, headers: res.headers, body: payload };
}

export async function signIn(base: string, login = "demo", password = "quarvel-demo") {
  const reply = await call(base, "POST", "/v1/auth/login", { body: { login, password, client: "launcher", device_id: "dev-test" } });
  if (reply.status !== 200) throw new Error(`sign-in failed: ${JSON.stringify(reply.body)}`);
  return reply.body as { access_token: string; refresh_token: string; user: { id: string } };
}

export async function settings(base: string, changes: object) {
  const reply = await call(base, "POST", "/__test/settings", { body: changes });
  if (reply.status !== 200) throw new Error(`settings refused: ${JSON.stringify(reply.body)}`);
}

/** A real-time socket that keeps every message it receives. */
export class Socket {
  readonly received: any[] = [];
  private waiters: (() => void)[] = [];
  closed: { code: number } | null = null;

  private constructor(readonly ws: WebSocket) {
    ws.on("message", (data) => {
      this.received.push(JSON.parse(data.toString()));
      this.wake();
    });
    ws.on("close", (code) => {
      this.closed = { code };
      this.wake();
    });
  }

  static async open(base: string, token?: string): Promise<Socket> {
    const ws = new WebSocket(`${base.replace(/^http/, "ws")}/v1/ws`);
    await new Promise((resolve, reject) => {
      ws.once("open", resolve);
      ws.once("error", reject);
    });
    const socket = new Socket(ws);
    if (token !== undefined) {
      socket.send({ type: "auth", token });
      await socket.next((m) => m.type === "ready");
    }
    return socket;
  }

  send(message: object) {
    this.ws.send(JSON.stringify(message));
  }

  private wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  /** The first received message that matches, waiting up to two seconds. */
  async next(match: (message: any) => boolean, timeoutMs = 2000): Promise<any> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.received.find(match);
      if (found) return found;
      if (this.closed || Date.now() >= deadline) throw new Error(`no such message; got ${JSON.stringify(this.received)}`);
      await new Promise<void>((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, deadline - Date.now());
      });
    }
  }

  async waitClosed(timeoutMs = 2000): Promise<number> {
    const deadline = Date.now() + timeoutMs;
    while (!this.closed && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
    if (!this.closed) throw new Error("socket still open");
    return this.closed.code;
  }

  close() {
    this.ws.close();
  }
}

export const RUSSIAN = /[а-яё]/i;
