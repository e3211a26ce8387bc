// The one door to the online service's HTTP API: joins the base address and
// a path, carries the bearer token, refreshes an expired token once for all
// waiting requests, and turns every failure into an ApiError.
import { authCalls, contentCalls, friendsCalls, gamesCalls, messagesCalls, usersCalls } from "./catalogue";

export const NETWORK_MESSAGE = "Нет соединения с сервером. Проверьте интернет.";

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly body: Record<string, unknown>;

  constructor(status: number, code: string, message: string, body: Record<string, unknown> = {}) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
    this.body = body;
  }
}

export type QueryValue = string | number | boolean | null | undefined;

// "?a=1&b=x+y" in the object's key order; null, undefined and "" are left out.
export function queryString(query?: Record<string, QueryValue> | null): string {
  if (!query) return "";
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === null || value === undefined || value === "") continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text ? "?" + text : "";
}

export interface ApiClientOptions {
  baseUrl: string;
  // The client identifier that sign-in requests send.
  client: string;
  getToken: () => string | null | undefined;
  // A new access token, or nothing when the session cannot be renewed.
  refresh: (session?: unknown) => Promise<string | null | undefined>;
  onAuthLost?: (session?: unknown) => void;
  // The session a request belongs to, read when the request starts and
  // handed to `refresh` and `onAuthLost`, so that a late answer to a request
  // of an ended session can neither renew nor end the session of today.
  session?: () => unknown;
}

export type RequestOptions = Omit<RequestInit, "method" | "body" | "credentials" | "redirect"> & {
  // false: no token is sent and a 401 is never refreshed.
  auth?: boolean;
};

type Token = string | null | undefined;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isRawBody(body: unknown): body is BodyInit {
  return body instanceof FormData || body instanceof Blob || body instanceof ArrayBuffer;
}

const REFRESHABLE = new Set(["token_expired", "invalid_token"]);

export class ApiClient {
  readonly opts: ApiClientOptions;
  readonly baseUrl: string;
  private refreshing: { session: unknown; token: Promise<string | undefined> } | undefined;

  readonly auth = authCalls(this);
  readonly users = usersCalls(this);
  readonly games = gamesCalls(this);
  readonly friends = friendsCalls(this);
  readonly messages = messagesCalls(this);
  readonly content = contentCalls(this);

  constructor(opts: ApiClientOptions) {
    this.opts = opts;
    this.baseUrl = opts.baseUrl.endsWith("/") ? opts.baseUrl.slice(0, -1) : opts.baseUrl;
  }

  // One refresh at a time: every caller meanwhile gets the same promise.
  refreshToken(): Promise<string | undefined> {
    return this.refreshFor(this.opts.session?.());
  }

  // Callers of one session share its refresh; a caller of another session
  // never waits for (or takes the token of) a refresh it did not start.
  private refreshFor(session: unknown): Promise<string | undefined> {
    const running = this.refreshing;
    if (running && running.session === session) return running.token;
    const token = Promise.resolve()
      .then(() => this.opts.refresh(session))
      .then((fresh) => fresh || undefined);
    const entry = { session, token };
    this.refreshing = entry;
    const clear = () => {
      if (this.refreshing === entry) this.refreshing = undefined;
    };
    token.then(clear, clear);
    return token;
  }

  async request(method: string, path: string, body?: unknown, options: RequestOptions = {}): Promise<unknown> {
    const { auth = true, headers, ...rest } = options;
    const session = this.opts.session?.();
    const attempt = async (token: Token): Promise<Response> => {
      const sent = new Headers(headers);
      if (token && auth) sent.set("Authorization", "Bearer " + token);
      let payload: BodyInit | undefined;
      if (isRawBody(body)) {
        payload = body;
      } else if (body !== undefined) {
        sent.set("Content-Type", "application/json");
        payload = JSON.stringify(body);
      }
      try {
        return await globalThis.fetch(this.baseUrl + path, {
          ...rest,
          method,
          headers: sent,
          body: payload,
          credentials: "omit",
          // The service never redirects: a redirect would carry the body
          // (a password, a refresh token) to wherever it points.
          redirect: "error",
        });
      } catch {
        throw new ApiError(0, "network", NETWORK_MESSAGE);
      }
    };

    let response = await attempt(this.opts.getToken());
    if (response.status === 401 && auth) {
      const error = await response
        .clone()
        .json()
        .then((parsed: unknown) => (isObject(parsed) ? parsed.error : undefined))
        .catch(() => undefined);
      if (typeof error === "string" && REFRESHABLE.has(error)) {
        const token = await this.refreshFor(session);
        if (token) response = await attempt(token);
        else this.opts.onAuthLost?.(session);
      } else if (error === "session_revoked") {
        this.opts.onAuthLost?.(session);
      }
    }

    if (response.status === 204) return undefined;
    const type = response.headers.get("content-type") ?? "";
    const parsed: unknown = type.includes("application/json") ? await response.json() : await response.text();
    if (response.status < 200 || response.status > 299) {
      const e = isObject(parsed) ? parsed : {};
      const code = typeof e.error === "string" ? e.error : "http_error";
      const message = typeof e.message === "string" ? e.message : "Ошибка сервера (" + response.status + ")";
      throw new ApiError(response.status, code, message, e);
    }
    return parsed;
  }

  get(path: string, query?: Record<string, QueryValue> | null, options?: RequestOptions): Promise<unknown> {
    return this.request("GET", path + queryString(query), undefined, options);
  }

  post(path: string, body: unknown = {}, options?: RequestOptions): Promise<unknown> {
    return this.request("POST", path, body, options);
  }

  patch(path: string, body: unknown = {}, options?: RequestOptions): Promise<unknown> {
    return this.request("PATCH", path, body, options);
  }

  del(path: string, options?: RequestOptions): Promise<unknown> {
    return this.request("DELETE", path, undefined, options);
  }
}
