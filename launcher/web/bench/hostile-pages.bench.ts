// How long the pages keep the page's script thread busy while they render
// hostile or broken service data, in Debian's chromium: a timer set to fire
// every 50 ms runs in the page from its first script on, and its worst
// lateness while a page opens is the longest task the user waits through
// (the window answers nothing meanwhile). The page talks to a stand-in
// service on a loopback port that answers the hostile requests itself and
// hands every other one to the demo service.
//
//   npm run build && npm run bench:pages   # in launcher/web
//
// Prints one line per case: the worst lateness in ms, and how many items and
// characters the page drew. The figures follow the machine's load: compare
// them with the first case, an ordinary store page, of the same run.
import type { Page } from "@playwright/test";
import { createServer, request, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { expect, previewSettings, test } from "../e2e/fixtures";
import { signIn } from "../e2e/support/accounts";
import type { DemoService } from "../e2e/support/demo-service";
import { conversation, friend, message, storeGame } from "../e2e/support/hostile-data";

const MANY = 5_000;
const HUGE = 2 * 1024 * 1024;
const NAME = 1_000_000;

// Answers GET requests for its paths itself; hands everything else (the
// real-time channel aside) to the demo service.
class HostileService {
  private constructor(
    readonly url: string,
    private readonly server: Server,
    private readonly answers: Map<string, Buffer>,
  ) {}

  static async start(service: DemoService): Promise<HostileService> {
    const target = new URL(service.url);
    const answers = new Map<string, Buffer>();
    const server = createServer((req, res) => {
      const path = new URL(req.url ?? "/", "http://x").pathname;
      const body = req.method === "GET" ? answers.get(path) : undefined;
      if (body) {
        res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
        res.end(body);
        return;
      }
      const forward = request(
        { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
        },
      );
      forward.on("error", () => res.destroy());
      req.pipe(forward);
    });
    server.on("upgrade", (_req, socket) => socket.destroy());
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    return new HostileService(`http://127.0.0.1:${(server.address() as AddressInfo).port}`, server, answers);
  }

  answer(path: string, body: unknown) {
    this.answers.set(path, Buffer.from(JSON.stringify(body)));
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

const bench = test.extend<{ hostile: HostileService }>({
  hostile: async ({ page, service }, use) => {
    const hostile = await HostileService.start(service);
    // After the fixture's own settings: the page talks to the stand-in.
    await page.addInitScript((settings) => localStorage.setItem("qv-settings", JSON.stringify(settings)), {
      ...previewSettings(service),
      api_url: hostile.url,
    });
    await page.addInitScript(() => {
      const probe = { worst: 0, ticks: 0, last: performance.now() };
      (window as unknown as { __qvProbe: typeof probe }).__qvProbe = probe;
      setInterval(() => {
        const now = performance.now();
        probe.worst = Math.max(probe.worst, now - probe.last - 50);
        probe.last = now;
        probe.ticks++;
      }, 50);
    });
    await use(hostile);
    await hostile.stop();
  },
});

type Probe = { worst: number; last: number; ticks: number };
const probe = () => (window as unknown as { __qvProbe: Probe }).__qvProbe;

// Opens `hash` inside the signed-in shell and answers the timer's worst
// lateness until `shown` is visible and the timer has run ten more times.
async function measure(page: Page, hash: string, shown: () => Promise<void>): Promise<number> {
  await page.evaluate(`(${probe})().worst = 0; (${probe})().last = performance.now(); location.hash = ${JSON.stringify(hash)};`);
  await shown();
  const ticks = await page.evaluate(`(${probe})().ticks`);
  await page.waitForFunction(`(${probe})().ticks >= ${Number(ticks) + 10}`);
  return Math.round(Number(await page.evaluate(`(${probe})().worst`)));
}

async function report(page: Page, name: string, worst: number, selector: string) {
  const drawn = await page.evaluate((s) => {
    const all = [...document.querySelectorAll(s)];
    return { items: all.length, characters: all.reduce((n, e) => n + (e.textContent?.length ?? 0), 0) };
  }, selector);
  console.log(`${name}: worst lateness ${worst} ms; ${drawn.items} items, ${drawn.characters} characters drawn`);
}

bench.beforeEach(({}, info) => info.setTimeout(600_000));

bench("an ordinary store page (the demo catalogue)", async ({ page, hostile: _ }) => {
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/", () => expect(page.locator(".game-tile").first()).toBeVisible());
  await report(page, "store, the demo catalogue", worst, ".game-tile");
});

bench("store with 5,000 games", async ({ page, hostile }) => {
  hostile.answer("/v1/games", Array.from({ length: MANY }, (_, i) => storeGame(i, { tagline: `Подзаголовок ${i}`, multiplayer: i % 4 === 0 })));
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/", () => expect(page.locator(".game-tile").first()).toBeVisible());
  await report(page, "store, 5,000 games", worst, ".game-tile");
});

bench("store with a 2 MB title and tagline", async ({ page, hostile }) => {
  hostile.answer("/v1/games", [storeGame(0, { title: "Т".repeat(HUGE), tagline: "п".repeat(HUGE) }), storeGame(1)]);
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/", () => expect(page.locator(".game-tile").first()).toBeVisible());
  await report(page, "store, a 2 MB title and tagline", worst, ".hero, .game-tile");
});

bench("game page with 2 MB texts and 5,000 tags and achievements", async ({ page, hostile }) => {
  const { id: _, ...summary } = storeGame(0, { title: "Т".repeat(HUGE), tagline: "п".repeat(HUGE), owned: true });
  hostile.answer("/v1/games/game-0", {
    ...summary,
    tags: Array.from({ length: MANY }, (_, i) => `тег ${i}`),
    tester: false,
    description: "Описание. ".repeat(HUGE / 10),
    screenshots: [],
    achievements: Array.from({ length: MANY }, (_, i) => ({
      key: `a${i}`,
      title: `Достижение ${i}`,
      description: "о".repeat(1000),
      icon_url: null,
      points: 10,
      unlocked_at: null,
    })),
    branches: [{ name: "stable", build: { version: "1.0", size: 1, changelog: "- новое", published_at: "2024-03-05T10:00:00Z" } }],
  });
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/games/game-0", () => expect(page.locator(".game-hero h1")).toBeVisible());
  await report(page, "game page, 2 MB texts, 5,000 tags and achievements", worst, ".game-hero, .achievement, .markdown");
});

bench("library with 5,000 games", async ({ page, hostile }) => {
  hostile.answer(
    "/v1/library",
    Array.from({ length: MANY }, (_, i) => ({ ...storeGame(i), branches: [{ name: "stable", build: { version: "1.0" } }] })),
  );
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/library", () => expect(page.locator(".game-tile").first()).toBeVisible());
  await report(page, "library, 5,000 games", worst, ".game-tile");
});

bench("friends with a 1,000,000-character name, and its remove question", async ({ page, hostile }) => {
  hostile.answer("/v1/friends", [friend(0, { display_name: "И".repeat(NAME) }), ...Array.from({ length: MANY }, (_, i) => friend(i + 1))]);
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/friends", () => expect(page.locator(".friend-row").first()).toBeVisible());
  await report(page, "friends, a 1,000,000-character name among 5,000", worst, ".friend-row");

  const question = new Promise<string>((resolve) =>
    page.once("dialog", (dialog) => {
      resolve(dialog.message());
      void dialog.dismiss();
    }),
  );
  await page.locator(".friend-row").first().getByRole("button", { name: "Удалить из друзей" }).click();
  console.log(`remove question: ${(await question).length} characters`);
});

bench("messages with 1,000,000-character names and texts", async ({ page, hostile }) => {
  const name = "И".repeat(NAME);
  hostile.answer("/v1/friends", [friend(0, { display_name: name })]);
  hostile.answer(
    "/v1/messages/conversations",
    Array.from({ length: MANY }, (_, i) => conversation(i, "с".repeat(i === 0 ? NAME : 100), i === 0 ? { display_name: name } : {})),
  );
  hostile.answer("/v1/messages/u0", Array.from({ length: MANY }, (_, i) => message(i, "u0", i === 0 ? "с".repeat(NAME) : `сообщение ${i}`)));
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/messages/u0", () => expect(page.locator(".bubble").first()).toBeVisible());
  await report(page, "messages, 5,000 conversations and messages, 1,000,000-character texts", worst, ".chat-item, .bubble, .chat-head");
});

bench("profile with a 1,000,000-character name and about text and 5,000 games", async ({ page, hostile }) => {
  hostile.answer("/v1/users/giant", {
    id: "u-giant",
    username: "giant",
    display_name: "И".repeat(NAME),
    avatar_url: null,
    created_at: "2024-03-05T10:00:00Z",
    bio: "б".repeat(NAME),
    games: Array.from({ length: MANY }, (_, i) => ({ slug: `game-${i}`, title: `Игра ${i}`, cover_url: null })),
    achievements: Array.from({ length: MANY }, (_, i) => ({
      game: "g",
      key: `a${i}`,
      title: `Достижение ${i}`,
      icon_url: null,
      unlocked_at: "2024-03-05T10:00:00Z",
    })),
  });
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/u/giant", () => expect(page.locator(".game-tile").first()).toBeVisible());
  await report(page, "profile, 1,000,000-character name and about text, 5,000 games and achievements", worst, ".page");
});

bench("news article of 2 MB", async ({ page, hostile }) => {
  hostile.answer("/v1/news/giant", {
    id: "n1",
    slug: "giant",
    title: "Н".repeat(HUGE),
    summary: null,
    cover_url: null,
    pinned: false,
    game: null,
    published_at: "2024-03-05T10:00:00Z",
    body: "Абзац новости. ".repeat(HUGE / 15),
  });
  await signIn(page, "/#/settings");
  const worst = await measure(page, "#/news/giant", () => expect(page.locator(".markdown")).toBeVisible());
  await report(page, "news article, 2 MB title and body", worst, ".news-article");
});
