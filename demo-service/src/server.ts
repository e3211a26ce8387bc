// The HTTP server: CORS, the request log, test-control rules, routing and
// turning every failure into a JSON error.
import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { registerAuthRoutes } from "./auth.ts";
import { BlobStore } from "./blobs.ts";
import { registerCatalogueRoutes } from "./catalogue.ts";
import { registerCdnRoutes } from "./cdn.ts";
import { registerFeedRoutes } from "./feeds.ts";
import {
  ApiError, CORS_HEADERS, isOwnHost, JSON_LIMIT, MISDIRECTED_BODY, parseJsonObject, readBody, Router, sendError, sendJson,
  type JsonObject, type RawBody, type Request,
} from "./http.ts";
import { registerLauncherRoutes } from "./launcher-update.ts";
import { registerMediaRoutes } from "./media.ts";
import { RealtimeHub } from "./realtime.ts";
import { loadOrCreateKey } from "./releases.ts";
import type { LoggedRequest } from "./request-log.ts";
import { seedWorld } from "./seed.ts";
import { defaultSettings, type Options, type Service } from "./service.ts";
import { registerSocialRoutes } from "./social.ts";
import { contentOptions, registerTestRoutes, takeRouteRule } from "./test-control.ts";
import { registerUserRoutes } from "./users.ts";

const LOGGED_HEADERS = ["authorization", "content-type", "content-length", "range", "origin", "accept", "user-agent"];
const LOOPBACK_HOST = /^(127\.0\.0\.1|localhost|\[::1\]):\d{1,5}$/;
export interface Running {
  server: Server;
  service: Service;
  port: number;
  close(): Promise<void>;
}

export function createService(options: Options, print: (line: string) => void): { service: Service; hub: RealtimeHub } {
  const key = loadOrCreateKey(options.dataDir);
  const blobs = new BlobStore(options.dataDir);
  const hub = new RealtimeHub();
  const service: Service = {
    options,
    settings: defaultSettings(),
    world: undefined as never,
    key,
    blobs,
    hub,
    requests: [],
    linkSecret: randomBytes(32),
    launcherUpdate: null,
    updaterKeyCache: new Map(),
    print,
    reseed() {
      hub.closeAll();
      service.settings = defaultSettings();
      service.requests.length = 0;
      service.launcherUpdate = null;
      service.world = seedWorld(options.seedDir, blobs, contentOptions(service));
    },
  };
  service.world = seedWorld(options.seedDir, blobs, contentOptions(service));
  return { service, hub };
}

function buildRouter(service: Service): Router {
  const router = new Router();
  registerAuthRoutes(router, service);
  registerUserRoutes(router, service);
  registerCatalogueRoutes(router, service);
  registerSocialRoutes(router, service);
  registerFeedRoutes(router, service);
  registerLauncherRoutes(router, service);
  registerMediaRoutes(router, service);
  registerCdnRoutes(router, service);
  if (service.options.test) registerTestRoutes(router, service);
  return router;
}

function logBody(raw: RawBody | null, contentType: string): unknown {
  if (!raw || raw.bytes.length === 0) return raw?.tooLarge ? "[too large]" : null;
  if (/^multipart\//i.test(contentType)) return `[multipart, ${raw.bytes.length} bytes]`;
  const textBody = raw.bytes.toString("utf8");
  try {
    return JSON.parse(textBody);
  } catch {
    return textBody;
  }
}

/** A refusal that a page may not read: no CORS headers, the connection closed. */
function refuseWithoutCors(res: ServerResponse, method: string, status: number, text: string) {
  const body = Buffer.from(text);
  res.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": String(body.length),
    "Cache-Control": "no-store",
    Connection: "close",
  });
  res.end(method === "HEAD" ? undefined : body);
}

async function handle(service: Service, router: Router, req: IncomingMessage, res: ServerResponse) {
  const method = (req.method ?? "GET").toUpperCase();
  const url = new URL(req.url ?? "/", "http://localhost");
  const path = url.pathname;
  const host = req.headers.host ?? "";
  const origin = `http://${LOOPBACK_HOST.test(host) ? host : `127.0.0.1:${(req.socket.localPort ?? 0).toString()}`}`;

  // In test mode the service holds passwords, tokens and codes in its log
  // and hands them to anyone who asks: only requests addressed to it by its
  // loopback name are taken, never a page's on a name rebound to it.
  if (service.options.test && !isOwnHost(req.headers.host, req.socket.localPort)) {
    refuseWithoutCors(res, method, 421, MISDIRECTED_BODY);
    return;
  }

  // Test control resets, reveals and replaces the service's data. A web
  // page's request carries Origin (preflights included) and is refused
  // whatever page it comes from; a test's own requests carry none.
  if (path.startsWith("/__test/") && req.headers.origin !== undefined) {
    refuseWithoutCors(res, method, 403, JSON.stringify({ error: "forbidden_origin", message: "Управление тестами недоступно веб-страницам" }));
    return;
  }

  if (method === "OPTIONS") {
    res.writeHead(204, CORS_HEADERS);
    res.end();
    return;
  }

  let raw: RawBody | null = null;
  let parsed: JsonObject | null = null;
  const r: Request = {
    req,
    res,
    method,
    path,
    query: url.searchParams,
    params: {},
    origin,
    async raw(limit: number) {
      raw ??= await readBody(req, limit);
      return raw;
    },
    async json() {
      parsed ??= parseJsonObject(await r.raw(JSON_LIMIT));
      return parsed;
    },
  };

  const logged: LoggedRequest | null = path.startsWith("/__test/")
    ? null
    : {
        method,
        path,
        query: Object.fromEntries(url.searchParams),
        headers: Object.fromEntries(LOGGED_HEADERS.filter((h) => req.headers[h] !== undefined).map((h) => [h, String(req.headers[h])])),
        body: null,
        at: new Date().toISOString(),
      };
  if (logged) service.requests.push(logged);

  try {
    const rule = logged ? takeRouteRule(service.settings, method, path) : null;
    if (rule && rule.delay_ms > 0) await new Promise((resolve) => setTimeout(resolve, rule.delay_ms));
    if (rule && rule.status !== null) {
      if (rule.status === 204) {
        res.writeHead(204, CORS_HEADERS);
        res.end();
      } else {
        sendJson(res, rule.status, rule.body ?? { error: "injected", message: "Ответ подставлен тестом" });
      }
      return;
    }
    const found = router.match(method, path);
    if ("allowed" in found) {
      if (found.allowed.length === 0) throw new ApiError(404, "not_found", "Такого адреса у сервиса нет");
      const allow = [...new Set(found.allowed)].join(", ");
      throw new ApiError(405, "method_not_allowed", "Этот метод для адреса не поддерживается", { Allow: allow });
    }
    r.params = found.params;
    const answer = await found.handler(r);
    if ("handled" in answer) return;
    if (answer.status === 204 || !("json" in answer)) {
      res.writeHead(204, CORS_HEADERS);
      res.end();
    } else {
      sendJson(res, answer.status, answer.json, answer.headers);
    }
  } catch (error) {
    if (error instanceof ApiError) {
      // A rejected body may still be arriving; read it off so that the client sees the answer.
      if (!req.complete) await r.raw(0).catch(() => null);
      if (!req.complete) res.setHeader("Connection", "close");
      sendError(res, error);
    } else {
      process.stderr.write(`demo service: ${method} ${path} failed: ${(error as Error).stack ?? String(error)}\n`);
      sendError(res, new ApiError(500, "internal", "Внутренняя ошибка сервиса"));
    }
  } finally {
    if (logged) logged.body = logBody(raw, String(req.headers["content-type"] ?? ""));
  }
}

export function startServer(options: Options, print: (line: string) => void): Promise<Running> {
  const { service, hub } = createService(options, print);
  const router = buildRouter(service);
  const server = createServer({ maxHeaderSize: 16 * 1024 }, (req, res) => {
    handle(service, router, req, res).catch((error: unknown) => {
      process.stderr.write(`demo service: ${String(error)}\n`);
      if (!res.headersSent) sendError(res, new ApiError(500, "internal", "Внутренняя ошибка сервиса"));
      else res.destroy();
    });
  });
  server.on("clientError", (_error, socket) => {
    if (socket.writable) socket.end("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    else socket.destroy();
  });
  hub.attach(server, service);
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : options.port;
      resolve({
        server,
        service,
        port,
        close: () =>
          new Promise<void>((done) => {
            hub.close();
            server.close(() => done());
            server.closeAllConnections();
          }),
      });
    });
  });
}
