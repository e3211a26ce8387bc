// The real-time channel on /v1/ws: the first message authenticates, then the
// service pushes presence, messages, friend events and achievements.
import type { IncomingMessage, Server } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocket, WebSocketServer, type RawData } from "ws";
import { userOfToken } from "./auth.ts";
import { isOwnHost, MISDIRECTED_BODY } from "./http.ts";
import type { Hub, Service } from "./service.ts";
import { setPresence } from "./social.ts";

const AUTH_TIMEOUT_MS = 10_000;
const MAX_FRAME = 64 * 1024;
/** Close codes: the token was refused; the first message was not "auth". */
export const CLOSE_UNAUTHORIZED = 4001;
export const CLOSE_PROTOCOL = 4002;

export class RealtimeHub implements Hub {
  private readonly sockets = new Map<string, Set<WebSocket>>();
  private readonly server = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME });
  private service!: Service;

  attach(httpServer: Server, service: Service) {
    this.service = service;
    httpServer.on("upgrade", (req: IncomingMessage, socket: Duplex, head: Buffer) => {
      if (service.options.test && !isOwnHost(req.headers.host, req.socket.localPort)) {
        const body = Buffer.from(MISDIRECTED_BODY);
        socket.end(`HTTP/1.1 421 Misdirected Request\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ${String(body.length)}\r\nConnection: close\r\n\r\n${body.toString("utf8")}`);
        return;
      }
      const path = new URL(req.url ?? "/", "http://localhost").pathname;
      if (path !== "/v1/ws") {
        socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      this.server.handleUpgrade(req, socket, head, (ws) => this.accept(ws));
    });
  }

  send(userId: string, message: object): number {
    const text = JSON.stringify(message);
    let sent = 0;
    for (const ws of this.sockets.get(userId) ?? []) {
      if (ws.readyState === WebSocket.OPEN) {
        ws.send(text);
        sent++;
      }
    }
    return sent;
  }

  connections(): Map<string, number> {
    const out = new Map<string, number>();
    for (const [userId, set] of this.sockets) if (set.size > 0) out.set(userId, set.size);
    return out;
  }

  closeAll() {
    for (const set of this.sockets.values()) for (const ws of set) ws.close(1001, "reset");
    this.sockets.clear();
  }

  close() {
    for (const ws of this.server.clients) ws.terminate();
    this.server.close();
  }

  private accept(ws: WebSocket) {
    let userId: string | null = null;
    const timer = setTimeout(() => ws.close(CLOSE_UNAUTHORIZED, "auth timeout"), AUTH_TIMEOUT_MS);
    const reply = (message: object) => ws.readyState === WebSocket.OPEN && ws.send(JSON.stringify(message));

    ws.on("message", (data: RawData, isBinary: boolean) => {
      let message: { type?: unknown; token?: unknown };
      try {
        message = JSON.parse(isBinary ? "" : data.toString()) as typeof message;
        if (message === null || typeof message !== "object") throw new Error("not an object");
      } catch {
        reply({ type: "error", error: "invalid_json", message: "Сообщение должно быть JSON-объектом" });
        return;
      }
      if (userId === null) {
        if (message.type !== "auth") {
          ws.close(CLOSE_PROTOCOL, "auth expected");
          return;
        }
        const user = typeof message.token === "string" ? userOfToken(this.service, message.token) : null;
        if (!user) {
          reply({ type: "error", error: "invalid_token", message: "Недействительный токен доступа" });
          ws.close(CLOSE_UNAUTHORIZED, "invalid token");
          return;
        }
        clearTimeout(timer);
        userId = user.id;
        const set = this.sockets.get(user.id) ?? new Set();
        const first = set.size === 0;
        set.add(ws);
        this.sockets.set(user.id, set);
        reply({ type: "ready" });
        if (first && user.presence === null) setPresence(this.service, user, { status: "online", game: null, game_title: null, details: null });
        return;
      }
      if (message.type === "ping") reply({ type: "pong" });
    });

    ws.on("close", () => {
      clearTimeout(timer);
      if (userId === null) return;
      const set = this.sockets.get(userId);
      if (!set?.delete(ws) || set.size > 0) return;
      this.sockets.delete(userId);
      const user = this.service.world.users.get(userId);
      if (user) setPresence(this.service, user, null);
    });
    ws.on("error", () => ws.terminate());
  }
}
