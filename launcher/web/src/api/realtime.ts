// One WebSocket to the service's real-time endpoint while a user is signed
// in: authenticates in the first message, pings every 30 s, reconnects with a
// growing delay, and hands every message to its listeners.
import type { ClientMessage, RealtimeMessage } from "./types";

export type RealtimeListener = (message: RealtimeMessage) => void;
export type TokenSource = () => Promise<string | null | undefined>;

// The part of the platform's WebSocket that the client uses.
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface RealtimeOptions {
  createSocket?: (url: string) => SocketLike;
  random?: () => number;
}

const OPEN = 1;
export const PING_INTERVAL_MS = 30_000;

// "http…" becomes "ws…" (so https gives wss), one trailing "/" goes.
export function realtimeEndpoint(baseUrl: string): string {
  const base = baseUrl.endsWith("/") ? baseUrl.slice(0, -1) : baseUrl;
  return base.replace(/^http/, "ws") + "/v1/ws";
}

// About 1, 2, 4, 8, 16 s, then 30 s, each plus up to half a second.
export function reconnectDelay(retry: number, random: () => number): number {
  return Math.min(30_000, 1000 * 2 ** retry) + random() * 500;
}

export class RealtimeClient {
  readonly baseUrl: string;
  connected = false;
  private readonly getToken: TokenSource;
  private readonly createSocket: (url: string) => SocketLike;
  private readonly random: () => number;
  private readonly listeners = new Set<RealtimeListener>();
  private ws: SocketLike | undefined;
  private retry = 0;
  private stopped = true;
  // Bumped by every start and stop, so that a connect begun before them
  // (still waiting for its token) opens nothing afterwards.
  private run = 0;
  private pingTimer: ReturnType<typeof setInterval> | undefined;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(baseUrl: string, getToken: TokenSource, options: RealtimeOptions = {}) {
    this.baseUrl = baseUrl;
    this.getToken = getToken;
    this.createSocket = options.createSocket ?? ((url) => new WebSocket(url));
    this.random = options.random ?? Math.random;
  }

  on(listener: RealtimeListener): () => void {
    const entry: RealtimeListener = (message) => listener(message);
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.run += 1;
    void this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.run += 1;
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = undefined;
    this.stopPing();
    const ws = this.ws;
    this.ws = undefined;
    ws?.close();
    this.connected = false;
  }

  send(message: ClientMessage | Record<string, unknown>): void {
    if (this.ws && this.ws.readyState === OPEN) this.ws.send(JSON.stringify(message));
  }

  private async connect(): Promise<void> {
    if (this.stopped) return;
    const run = this.run;
    const token = await this.getToken().catch(() => undefined);
    if (this.stopped || run !== this.run) return;
    if (!token) {
      this.scheduleReconnect();
      return;
    }
    const ws = this.createSocket(realtimeEndpoint(this.baseUrl));
    this.ws = ws;
    ws.onopen = () => ws.send(JSON.stringify({ type: "auth", token }));
    ws.onmessage = (event) => {
      if (this.ws !== ws) return;
      this.receive(event.data);
    };
    ws.onclose = () => {
      // A socket that stop() or a newer connection replaced changes nothing.
      if (this.ws !== ws) return;
      this.ws = undefined;
      this.connected = false;
      this.stopPing();
      this.scheduleReconnect();
    };
  }

  private receive(data: unknown): void {
    let message: unknown;
    try {
      message = JSON.parse(String(data));
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null) return;
    const parsed = message as RealtimeMessage;
    if (parsed.type === "ready") {
      this.retry = 0;
      this.connected = true;
      this.stopPing();
      this.pingTimer = setInterval(() => this.send({ type: "ping" }), PING_INTERVAL_MS);
    }
    for (const listener of [...this.listeners]) {
      try {
        listener(parsed);
      } catch (error) {
        console.error(error);
      }
    }
  }

  private scheduleReconnect(): void {
    if (this.stopped) return;
    const delay = reconnectDelay(this.retry, this.random);
    this.retry += 1;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = undefined;
      void this.connect();
    }, delay);
  }

  private stopPing(): void {
    clearInterval(this.pingTimer);
    this.pingTimer = undefined;
  }
}
