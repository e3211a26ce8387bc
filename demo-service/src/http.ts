// HTTP plumbing: error values, request bodies, field checks, a small router
// and the JSON answers.
import type { IncomingMessage, ServerResponse } from "node:http";

/** A failure answered to the client as {"error", "message"}. */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly headers: Record<string, string> = {},
  ) {
    super(message);
  }
}

export const notFound = (message = "Не найдено") => new ApiError(404, "not_found", message);
export const invalid = (message: string) => new ApiError(422, "validation_error", message);

export const JSON_LIMIT = 64 * 1024;
/** Past this many bytes a body is not read on but the connection is dropped. */
const DRAIN_LIMIT = 32 * 1024 * 1024;

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

export interface RawBody {
  bytes: Buffer;
  tooLarge: boolean;
}

/** Reads the whole body, keeping at most `limit` bytes; a larger body is drained. */
export function readBody(req: IncomingMessage, limit: number): Promise<RawBody> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers["content-length"] ?? "0");
    if (Number.isFinite(declared) && declared > DRAIN_LIMIT) {
      resolve({ bytes: Buffer.alloc(0), tooLarge: true });
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    let tooLarge = false;
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > DRAIN_LIMIT) {
        req.destroy();
        return;
      }
      if (size > limit) tooLarge = true;
      if (!tooLarge) chunks.push(chunk);
    });
    req.on("end", () => resolve({ bytes: tooLarge ? Buffer.alloc(0) : Buffer.concat(chunks), tooLarge }));
    req.on("error", reject);
    req.on("close", () => {
      if (!req.complete) resolve({ bytes: Buffer.alloc(0), tooLarge: size > limit });
    });
  });
}

/** The body as a JSON object; an empty body counts as {}. */
export function parseJsonObject(raw: RawBody): JsonObject {
  if (raw.tooLarge) throw new ApiError(413, "payload_too_large", "Слишком большой запрос");
  const text = raw.bytes.toString("utf8").trim();
  if (text === "") return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new ApiError(400, "invalid_json", "Некорректный JSON в теле запроса");
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw invalid("Тело запроса должно быть JSON-объектом");
  }
  return value as JsonObject;
}

// Field readers: a missing field or one of the wrong type is the client's mistake.
export function text(body: JsonObject, key: string): string {
  const value = body[key];
  if (value === undefined || value === null) throw invalid(`Поле «${key}» обязательно`);
  if (typeof value !== "string") throw invalid(`Поле «${key}» должно быть строкой`);
  return value;
}

export function optionalText(body: JsonObject, key: string): string | null {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== "string") throw invalid(`Поле «${key}» должно быть строкой`);
  return value;
}

export function optionalNumber(body: JsonObject, key: string): number | null {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== "number" || !Number.isFinite(value)) throw invalid(`Поле «${key}» должно быть числом`);
  return value;
}

export function optionalBoolean(body: JsonObject, key: string): boolean | null {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== "boolean") throw invalid(`Поле «${key}» должно быть true или false`);
  return value;
}

export function optionalObject(body: JsonObject, key: string): JsonObject | null {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== "object" || Array.isArray(value)) throw invalid(`Поле «${key}» должно быть объектом`);
  return value;
}

/** What a handler gets: the request, its parsed address and path parameters. */
export interface Request {
  req: IncomingMessage;
  res: ServerResponse;
  method: string;
  path: string;
  query: URLSearchParams;
  params: Record<string, string>;
  /** The service's own origin as the client reached it, e.g. http://127.0.0.1:8000. */
  origin: string;
  /** Reads and parses the JSON body (at most once). */
  json(): Promise<JsonObject>;
  raw(limit: number): Promise<RawBody>;
}

export type Answer =
  | { status: number; json: unknown; headers?: Record<string, string> }
  | { status: 204 }
  | { handled: true };

export type Handler = (r: Request) => Promise<Answer> | Answer;

interface Route {
  method: string;
  parts: string[];
  handler: Handler;
}

export const ok = (json: unknown, status = 200): Answer => ({ status, json });
export const noContent = (): Answer => ({ status: 204 });
export const handled = (): Answer => ({ handled: true });

/** Routes by method and '/'-separated pattern; ":name" takes one segment. */
export class Router {
  private routes: Route[] = [];

  on(method: string, pattern: string, handler: Handler): this {
    this.routes.push({ method, parts: pattern.split("/").slice(1), handler });
    return this;
  }

  /** The handler and parameters for a path, or the methods the path allows. */
  match(method: string, path: string): { handler: Handler; params: Record<string, string> } | { allowed: string[] } {
    const segments = path.split("/").slice(1);
    const allowed: string[] = [];
    for (const route of this.routes) {
      const params = matchParts(route.parts, segments);
      if (!params) continue;
      if (route.method === method || (method === "HEAD" && route.method === "GET")) return { handler: route.handler, params };
      allowed.push(route.method);
    }
    return { allowed };
  }
}

function matchParts(parts: string[], segments: string[]): Record<string, string> | null {
  if (parts.length !== segments.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i]!;
    const segment = segments[i]!;
    if (part.startsWith(":")) {
      if (segment === "") return null;
      let decoded: string;
      try {
        decoded = decodeURIComponent(segment);
      } catch {
        throw new ApiError(400, "bad_path", "Некорректный адрес запроса");
      }
      params[part.slice(1)] = decoded;
    } else if (part !== segment) {
      return null;
    }
  }
  return params;
}

export const CORS_HEADERS: Record<string, string> = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, PATCH, DELETE, OPTIONS",
  "Access-Control-Allow-Headers": "Authorization, Content-Type, Range",
  "Access-Control-Expose-Headers": "Content-Range, Content-Length, Accept-Ranges",
  "Access-Control-Max-Age": "600",
};

export function sendJson(res: ServerResponse, status: number, value: unknown, headers: Record<string, string> = {}) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  const body = Buffer.from(JSON.stringify(value), "utf8");
  res.writeHead(status, {
    ...CORS_HEADERS,
    ...headers,
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": String(body.length),
    "Cache-Control": "no-store",
  });
  res.end(res.req.method === "HEAD" ? undefined : body);
}

export function sendError(res: ServerResponse, error: ApiError) {
  sendJson(res, error.status, { error: error.code, message: error.message }, error.headers);
}

export function sendBytes(res: ServerResponse, status: number, type: string, body: Buffer | string, headers: Record<string, string> = {}) {
  const bytes = typeof body === "string" ? Buffer.from(body, "utf8") : body;
  res.writeHead(status, { ...CORS_HEADERS, ...headers, "Content-Type": type, "Content-Length": String(bytes.length) });
  res.end(res.req.method === "HEAD" ? undefined : bytes);
}

const LOOPBACK_NAME = /^(?:127\.0\.0\.1|localhost|\[::1\])(?::(\d{1,5}))?$/i;

/**
 * Whether a request's Host names this service: the loopback address or
 * localhost with the port it came in on. A page on a name rebound to
 * 127.0.0.1 sends its own name instead.
 */
export function isOwnHost(host: string | undefined, localPort: number | undefined): boolean {
  const match = LOOPBACK_NAME.exec(host ?? "");
  if (!match || localPort === undefined) return false;
  return Number(match[1] ?? "80") === localPort;
}

/** The answer to a request for another host: no CORS, nothing read, nothing logged. */
export const MISDIRECTED_BODY = JSON.stringify({ error: "misdirected_request", message: "Запрос адресован другому узлу" });
