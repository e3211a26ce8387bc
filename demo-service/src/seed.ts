// Builds the world from the demo data set in seed/. Times in the seed are
// offsets from now ("-3d", "+2d2h", "-40m"), so past, running and upcoming
// stay what they are whenever the service starts.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { BlobStore } from "./blobs.ts";
import { hashPassword } from "./passwords.ts";
import { buildFiles, type ContentOptions } from "./releases.ts";
import { pairKey, World, type Art, type Game, type PresenceState, type User } from "./world.ts";

export function offsetTime(offset: string, from = Date.now()): string {
  const match = /^([+-])(?:(\d+)d)?(?:(\d+)h)?(?:(\d+)m)?$/.exec(offset);
  if (!match) throw new Error(`bad time offset in the seed: ${offset}`);
  const [, sign, days = "0", hours = "0", minutes = "0"] = match;
  const ms = ((Number(days) * 24 + Number(hours)) * 60 + Number(minutes)) * 60_000;
  return new Date(from + (sign === "-" ? -ms : ms)).toISOString();
}

export function parseSize(size: string): number {
  const match = /^(\d+)([KM]?)$/.exec(size);
  if (!match) throw new Error(`bad size in the seed: ${size}`);
  return Number(match[1]) * (match[2] === "M" ? 1024 * 1024 : match[2] === "K" ? 1024 : 1);
}

interface SeedUser {
  id: string;
  username: string;
  display_name: string;
  email: string;
  password: string | null;
  email_verified: boolean;
  role: string;
  bio: string | null;
  created: string;
  hue: number;
  avatar?: "generated";
  owns?: string[];
  tester_of?: string[];
  achievements?: Record<string, Record<string, string>>;
  presence?: { status: PresenceState["status"]; game?: string; details?: string };
  last_seen?: string;
}

interface SeedUsers {
  users: SeedUser[];
  friends: [string, string][];
  requests: { id: string; from: string; to: string; when: string }[];
  messages: { from: string; to: string; body: string; when: string; read: boolean }[];
}

type SeedGame = Omit<Game, "description" | "content" | "branches"> & {
  content: { path: string; size: string }[];
  branches: { name: string; testers_only?: boolean; builds: { version: string; when: string; changelog: string | null }[] }[];
};

interface SeedContent {
  news: { id: string; slug: string; title: string; summary: string | null; pinned: boolean; game: string | null; when: string; art: Art | null }[];
  events: { id: string; title: string; description: string | null; url: string | null; starts: string; ends: string; game: string | null }[];
  streams: World["streams"];
}

const readJson = <T>(dir: string, name: string): T => JSON.parse(readFileSync(join(dir, name), "utf8")) as T;

export const generatedAvatar = 0;

export function seedWorld(seedDir: string, blobs: BlobStore, content: ContentOptions): World {
  const world = new World();
  const users = readJson<SeedUsers>(seedDir, "users.json");
  const games = readJson<{ games: SeedGame[] }>(seedDir, "games.json");
  const feeds = readJson<SeedContent>(seedDir, "content.json");

  for (const game of games.games) {
    const built: Game = {
      ...game,
      description: readFileSync(join(seedDir, "games", `${game.slug}.md`), "utf8"),
      content: game.content.map((file) => ({ path: file.path, size: parseSize(file.size) })),
      branches: [],
    };
    built.branches = game.branches.map((branch) => ({
      name: branch.name,
      testers_only: branch.testers_only ?? false,
      builds: branch.builds.map((build, i) => ({
        build_id: `${game.slug}-${branch.name}-${i + 1}`,
        version: build.version,
        changelog: build.changelog,
        published_at: offsetTime(build.when),
        files: buildFiles(blobs, built, branch.name, build.version, content),
      })),
    }));
    world.games.push(built);
  }

  for (const seed of users.users) {
    const presence = seed.presence ?? null;
    const game = presence?.game ? world.game(presence.game) : undefined;
    const user: User = {
      id: seed.id,
      username: seed.username,
      display_name: seed.display_name,
      email: seed.email,
      // Seeded accounts sharing a password share a salt: resets hash each password once per process.
      password_hash: seed.password === null ? null : hashPassword(seed.password, createHash("sha256").update(`seed:${seed.password}`).digest("base64url").slice(0, 22)),
      email_verified: seed.email_verified,
      role: seed.role,
      bio: seed.bio,
      hue: seed.hue,
      avatar: seed.avatar === "generated" ? { type: "image/svg+xml", bytes: Buffer.alloc(0), version: generatedAvatar } : null,
      created_at: offsetTime(seed.created),
      last_seen_at: seed.last_seen ? offsetTime(seed.last_seen) : presence ? new Date().toISOString() : null,
      presence: presence && {
        status: presence.status,
        game: presence.game ?? null,
        game_title: game?.title ?? null,
        details: presence.details ?? null,
      },
      owns: new Set(seed.owns ?? []),
      tester_of: new Set(seed.tester_of ?? []),
      achievements: new Map(
        Object.entries(seed.achievements ?? {}).flatMap(([slug, keys]) =>
          Object.entries(keys).map(([key, when]): [string, string] => [`${slug}/${key}`, offsetTime(when)]),
        ),
      ),
    };
    world.users.set(user.id, user);
  }
  for (const [a, b] of users.friends) world.friendships.add(pairKey(a, b));
  world.requests = users.requests.map((r) => ({ id: r.id, from: r.from, to: r.to, created_at: offsetTime(r.when) }));
  world.messages = users.messages
    .map((m, i) => ({
      id: `m-seed-${i + 1}`,
      sender_id: m.from,
      recipient_id: m.to,
      body: m.body,
      created_at: offsetTime(m.when),
      read_at: m.read ? offsetTime(m.when) : null,
    }))
    .sort((a, b) => a.created_at.localeCompare(b.created_at));

  world.news = feeds.news.map((n) => ({
    id: n.id,
    slug: n.slug,
    title: n.title,
    summary: n.summary,
    pinned: n.pinned,
    game: n.game,
    published_at: offsetTime(n.when),
    body: readFileSync(join(seedDir, "news", `${n.slug}.md`), "utf8"),
    art: n.art,
  }));
  world.events = feeds.events.map((e) => ({
    id: e.id,
    title: e.title,
    description: e.description,
    url: e.url,
    starts_at: offsetTime(e.starts),
    ends_at: offsetTime(e.ends),
    game: e.game,
  }));
  world.streams = feeds.streams;
  return world;
}
