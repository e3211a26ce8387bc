// The bench's cases, its server and the browser preview's settings for it,
// shared by hostile-pages.mjs and a browser test that runs one case through
// the same driver, so that a page the driver no longer opens fails a test
// and not only the bench.
import { spawn } from "node:child_process";
import { readFile, stat } from "node:fs/promises";
import { createServer, request } from "node:http";
import path from "node:path";
import { createInterface } from "node:readline";
import { conversation, friend, message, storeGame } from "../e2e/support/hostile-records.mjs";

const HERE = import.meta.dirname;
const REPO = path.resolve(HERE, "../../..");

// The browser preview's stored settings (`qv-settings`), pointed at the
// bench server: a whole settings record, as the page checks `get_settings`'
// answer like any of the host's (bench-cases.d.mts types it from the
// page's own table).
export function benchSettings(apiUrl) {
  return {
    api_url: apiUrl,
    library_dir: null,
    concurrency: 6,
    max_mbps: null,
    close_to_tray: true,
    start_minimized: false,
    starfield: true,
    discord_rpc: false,
    notifications: true,
    branches: {},
  };
}

const MANY = 5_000;
const HUGE = 2 * 1024 * 1024;
const NAME = 1_000_000;

const game = (i, over = {}) =>
  storeGame(i, { tagline: `Подзаголовок ${i}`, is_free: i % 3 === 0, multiplayer: i % 4 === 0, ...over });
const many = (make) => Array.from({ length: MANY }, (_, i) => make(i));
const { id: _id, ...gameRecord } = game(0, { title: "Т".repeat(HUGE), tagline: "п".repeat(HUGE), owned: true });

// name, page, what shows it, what to count, and the answers in place of the service's.
export const CASES = [
  { name: "store, the demo catalogue", hash: "#/", shown: ".game-tile", count: ".game-tile", answers: {} },
  { name: "store, 5,000 games", hash: "#/", shown: ".game-tile", count: ".game-tile", answers: { "/v1/games": () => many(game) } },
  {
    name: "store, a 2 MB title and tagline",
    hash: "#/",
    shown: ".game-tile",
    count: ".hero, .game-tile",
    answers: { "/v1/games": () => [game(0, { title: "Т".repeat(HUGE), tagline: "п".repeat(HUGE) }), game(1)] },
  },
  {
    name: "game page, 2 MB texts, 5,000 tags and achievements",
    hash: "#/games/game-0",
    shown: ".game-hero h1",
    count: ".game-hero, .achievement, .markdown",
    answers: {
      "/v1/games/game-0": () => ({
        ...gameRecord,
        tags: many((i) => `тег ${i}`),
        tester: false,
        description: "Описание. ".repeat(HUGE / 10),
        screenshots: [],
        achievements: many((i) => ({ key: `a${i}`, title: `Достижение ${i}`, description: "о".repeat(1000), icon_url: null, points: 10, unlocked_at: null })),
        branches: [{ name: "stable", build: { version: "1.0", size: 1, changelog: "- новое", published_at: "2024-03-05T10:00:00Z" } }],
      }),
    },
  },
  {
    name: "library, 5,000 games",
    hash: "#/library",
    shown: ".game-tile",
    count: ".game-tile",
    answers: { "/v1/library": () => many((i) => ({ ...game(i), branches: [{ name: "stable", build: { version: "1.0" } }] })) },
  },
  {
    name: "friends, a 1,000,000-character name among 5,000, and its remove question",
    hash: "#/friends",
    shown: ".friend-row",
    count: ".friend-row",
    remove: true,
    answers: { "/v1/friends": () => [friend(0, { display_name: "И".repeat(NAME) }), ...many((i) => friend(i + 1))] },
  },
  {
    name: "messages, 5,000 conversations and messages, 1,000,000-character texts",
    hash: "#/messages/u0",
    shown: ".bubble",
    count: ".chat-item, .bubble, .chat-head",
    answers: {
      "/v1/friends": () => [friend(0, { display_name: "И".repeat(NAME) })],
      "/v1/messages/conversations": () =>
        many((i) => conversation(i, "с".repeat(i === 0 ? NAME : 100), i === 0 ? { display_name: "И".repeat(NAME) } : {})),
      "/v1/messages/u0": () => many((i) => message(i, "u0", i === 0 ? "с".repeat(NAME) : `сообщение ${i}`)),
    },
  },
  {
    name: "profile, 1,000,000-character name and about text, 5,000 games and achievements",
    hash: "#/u/giant",
    shown: ".game-tile",
    count: ".page",
    answers: {
      "/v1/users/giant": () => ({
        id: "u-giant",
        username: "giant",
        display_name: "И".repeat(NAME),
        avatar_url: null,
        created_at: "2024-03-05T10:00:00Z",
        bio: "б".repeat(NAME),
        games: many((i) => ({ slug: `game-${i}`, title: `Игра ${i}`, cover_url: null })),
        achievements: many((i) => ({ game: "g", key: `a${i}`, title: `Достижение ${i}`, icon_url: null, unlocked_at: "2024-03-05T10:00:00Z" })),
      }),
    },
  },
  {
    name: "news article, 2 MB title and body",
    hash: "#/news/giant",
    shown: ".markdown",
    count: ".news-article",
    answers: {
      "/v1/news/giant": () => ({
        id: "n1",
        slug: "giant",
        title: "Н".repeat(HUGE),
        summary: null,
        cover_url: null,
        pinned: false,
        game: null,
        published_at: "2024-03-05T10:00:00Z",
        body: "Абзац новости. ".repeat(HUGE / 15),
      }),
    },
  },
];

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2" };

export async function startDemoService(dataDir) {
  const child = spawn("bash", [path.join(REPO, "scripts/demo-service.sh"), "--port", "0", "--data", dataDir, "--test"], {
    stdio: ["ignore", "pipe", "inherit"],
    detached: true,
  });
  for await (const line of createInterface({ input: child.stdout })) {
    const ready = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
    if (ready) return { url: ready[1], stop: () => process.kill(-child.pid, "SIGTERM") };
  }
  throw new Error("the demo service did not start");
}

// The bench server: the front end with the driver, the case's answers, and
// the demo service behind them.
export async function startBenchServer(serviceUrl, dist) {
  const target = new URL(serviceUrl);
  const driver = await readFile(path.join(HERE, "page-driver.js"), "utf8");
  let current = null;
  let answers = new Map();
  let settle = null;
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    if (url.pathname === "/__bench/result") {
      let body = "";
      for await (const chunk of req) body += chunk;
      res.writeHead(204).end();
      settle?.(JSON.parse(body));
      return;
    }
    if (url.pathname === "/__bench/driver.js") {
      const { answers: _answers, ...plain } = current;
      res.writeHead(200, { "content-type": TYPES[".js"], "cache-control": "no-store" });
      const settings = benchSettings(`http://127.0.0.1:${server.address().port}`);
      res.end(
        `const BENCH_CASE = ${JSON.stringify({ ...plain, paths: Object.keys(current.answers) })};\n` +
          `const BENCH_SETTINGS = ${JSON.stringify(settings)};\n${driver}`,
      );
      return;
    }
    if (url.pathname.startsWith("/v1/")) {
      const answer = req.method === "GET" ? answers.get(url.pathname) : undefined;
      if (answer) {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(answer);
        return;
      }
      const forward = request({ host: target.hostname, port: target.port, method: req.method, path: req.url, headers: { ...req.headers, host: target.host } }, (a) => {
        res.writeHead(a.statusCode ?? 502, a.headers);
        a.pipe(res);
      });
      forward.on("error", () => res.destroy());
      req.pipe(forward);
      return;
    }
    let file = path.join(dist, path.normalize(url.pathname));
    if (!file.startsWith(dist + path.sep) || !(await stat(file).catch(() => null))?.isFile()) file = path.join(dist, "index.html");
    let content = await readFile(file);
    if (file.endsWith("index.html")) content = content.toString().replace("<head>", '<head><script src="/__bench/driver.js"></script>');
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    res.end(content);
  });
  // No real-time channel: it would only retry now and then.
  server.on("upgrade", (_req, socket) => socket.destroy());
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    // Serves `c` and resolves with the driver's report.
    use(c) {
      current = c;
      answers = new Map(Object.entries(c.answers).map(([p, make]) => [p, Buffer.from(JSON.stringify(make()))]));
      return new Promise((resolve) => (settle = resolve));
    },
    close: () => new Promise((resolve) => (server.closeAllConnections(), server.close(resolve))),
  };
}
