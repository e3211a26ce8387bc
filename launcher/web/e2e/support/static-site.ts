// Serves the built front end from its folder on a free loopback port, the
// way the browser preview is opened during development.
import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

export class StaticSite {
  private constructor(
    readonly url: string,
    private readonly server: Server,
  ) {}

  static async start(root: string): Promise<StaticSite> {
    const index = path.join(root, "index.html");
    if (!(await stat(index).catch(() => null))) {
      throw new Error(`no built front end in ${root}: run "npm run build" or set QUARVEL_WEB_DIST`);
    }
    const server = createServer(async (request, response) => {
      const pathname = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
      let file = path.join(root, path.normalize(pathname));
      if (!file.startsWith(root + path.sep)) file = index;
      const found = await stat(file).catch(() => null);
      // Routes of the single-page application all get the page itself.
      if (!found || found.isDirectory()) file = index;
      response.writeHead(200, {
        "content-type": TYPES[path.extname(file)] ?? "application/octet-stream",
        "cache-control": "no-store",
      });
      createReadStream(file).pipe(response);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    return new StaticSite(`http://127.0.0.1:${port}`, server);
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
