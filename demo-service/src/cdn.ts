// The content network: release files by digest, with byte ranges, link
// expiry, and a slowdown or cut-off that tests can switch on.
import { createReadStream, statSync } from "node:fs";
import type { ServerResponse } from "node:http";
import { Transform, Writable, type TransformCallback } from "node:stream";
import { pipeline } from "node:stream/promises";
import { linkValid } from "./catalogue.ts";
import { ApiError, CORS_HEADERS, notFound, type Router } from "./http.ts";
import type { Service } from "./service.ts";

export type ByteRange = { start: number; end: number } | "unsatisfiable" | null;

/**
 * The single byte range a Range header asks for within `size` bytes; null
 * when the header is absent, malformed or asks for several ranges (the whole
 * file is sent then).
 */
export function parseRange(header: string | undefined, size: number): ByteRange {
  if (!header) return null;
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match) return null;
  const [, first, last] = match as unknown as [string, string, string];
  if (first === "" && last === "") return null;
  if (first === "") {
    const suffix = Number(last);
    if (suffix === 0 || size === 0) return "unsatisfiable";
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(first);
  const end = last === "" ? size - 1 : Math.min(Number(last), size - 1);
  if (last !== "" && Number(last) < start) return null;
  if (start >= size) return "unsatisfiable";
  return { start, end };
}

/** Passes bytes on at most `rate` bytes per second. */
class Throttle extends Transform {
  private sent = 0;
  private readonly began = Date.now();

  constructor(private readonly rate: number) {
    super();
  }

  override _transform(chunk: Buffer, _encoding: BufferEncoding, done: TransformCallback) {
    this.sent += chunk.length;
    const wait = this.began + (this.sent / this.rate) * 1000 - Date.now();
    if (wait > 0) setTimeout(() => done(null, chunk), wait);
    else done(null, chunk);
  }
}

/** Writes into the response without ending it, so that a cut can close the connection mid-body. */
function into(res: ServerResponse): Writable {
  const sink = new Writable({
    write(chunk: Buffer, _encoding, done) {
      res.write(chunk, () => done());
    },
  });
  // A client that goes away ends the copy.
  res.once("close", () => sink.destroy(new Error("client gone")));
  return sink;
}

const CHUNK_WHEN_SLOW = 16 * 1024;

export function registerCdnRoutes(router: Router, service: Service) {
  router.on("GET", "/cdn/:game/:prefix/:sha256", async (r) => {
    const { game, prefix, sha256 } = r.params as { game: string; prefix: string; sha256: string };
    const expires = Number(r.query.get("expires"));
    const mac = r.query.get("sig") ?? "";
    if (!Number.isSafeInteger(expires) || !linkValid(service, game, expires, mac)) {
      throw new ApiError(403, "link_invalid", "Ссылка на файлы недействительна");
    }
    if (Math.floor(Date.now() / 1000) >= expires) throw new ApiError(403, "link_expired", "Ссылка на файлы устарела");
    const path = sha256.startsWith(prefix) && prefix.length === 2 ? service.blobs.pathOf(sha256) : null;
    if (!path) throw notFound("Файл не найден");

    const size = statSync(path).size;
    const range = parseRange(r.req.headers.range, size);
    const headers: Record<string, string> = {
      ...CORS_HEADERS,
      "Content-Type": "application/octet-stream",
      "Accept-Ranges": "bytes",
      "Cache-Control": "private, max-age=3600",
      ETag: `"${sha256}"`,
    };
    if (range === "unsatisfiable") {
      r.res.writeHead(416, { ...headers, "Content-Range": `bytes */${size}`, "Content-Length": "0" });
      r.res.end();
      return { handled: true };
    }
    const { start, end } = range ?? { start: 0, end: size - 1 };
    const length = size === 0 ? 0 : end - start + 1;
    if (range) headers["Content-Range"] = `bytes ${start}-${end}/${size}`;
    r.res.writeHead(range ? 206 : 200, { ...headers, "Content-Length": String(length) });
    if (r.method === "HEAD" || length === 0) {
      r.res.end();
      return { handled: true };
    }

    const content = service.settings.content;
    // Only a download longer than the cut counts as one of the cut ones.
    const cut = content.cut_times > 0 && content.cut_after_bytes !== null && content.cut_after_bytes < length ? content.cut_after_bytes : null;
    if (cut !== null) content.cut_times--;
    const rate = content.bytes_per_second;
    const last = cut !== null ? Math.min(end, start + cut - 1) : end;
    try {
      if (last >= start) {
        const source = createReadStream(path, { start, end: last, highWaterMark: rate ? CHUNK_WHEN_SLOW : 256 * 1024 });
        if (rate) await pipeline(source, new Throttle(rate), into(r.res));
        else await pipeline(source, into(r.res));
      }
      // A cut ends the connection before the promised length has been sent.
      if (last < end) r.res.socket?.destroySoon();
      else r.res.end();
    } catch {
      r.res.destroy();
    }
    return { handled: true };
  });
}
