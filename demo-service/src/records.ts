// The service's records as clients read them, built from the world.
import type * as Api from "../../launcher/web/src/api/types.ts";
import type { Game, Message, PresenceState, User, World } from "./world.ts";
import { latestBuild } from "./world.ts";

export const avatarUrl = (user: User, origin: string) =>
  user.avatar ? `${origin}/media/avatars/${user.id}/${user.avatar.version}` : null;

export const mediaUrl = (origin: string, path: string) => `${origin}/media/${path}`;

export function userCard(user: User, origin: string): Api.UserCard {
  return { id: user.id, username: user.username, display_name: user.display_name, avatar_url: avatarUrl(user, origin) };
}

export function account(user: User, origin: string): Api.Account {
  return {
    ...userCard(user, origin),
    email: user.email,
    bio: user.bio,
    created_at: user.created_at,
    email_verified: user.email_verified,
    has_password: user.password_hash !== null,
    role: user.role,
  };
}

export function presence(state: PresenceState | null): Api.Presence | null {
  return state && { status: state.status, game: state.game, game_title: state.game_title, details: state.details };
}

export function friend(user: User, origin: string): Api.Friend {
  return { ...userCard(user, origin), presence: presence(user.presence), last_seen_at: user.last_seen_at };
}

export function message(m: Message): Api.Message {
  return { id: m.id, sender_id: m.sender_id, recipient_id: m.recipient_id, body: m.body, created_at: m.created_at, read_at: m.read_at };
}

export const gameArt = (game: Game, origin: string, name: string) => mediaUrl(origin, `games/${game.slug}/${name}.svg`);

export function gameSummary(game: Game, user: User, origin: string): Api.GameSummary {
  return {
    id: game.id,
    slug: game.slug,
    title: game.title,
    tagline: game.tagline,
    cover_url: gameArt(game, origin, "cover"),
    hero_url: gameArt(game, origin, "hero"),
    owned: user.owns.has(game.slug),
    is_free: game.is_free,
    price_kopecks: game.price_kopecks,
    multiplayer: game.multiplayer,
  };
}

/** A branch's build also names its build id (the launch request may send it back). */
export type BuildRecord = Api.Build & { build_id: string };

export function gameDetail(world: World, game: Game, user: User, origin: string): Api.Game & { branches: { build: BuildRecord | null }[] } {
  const { id: _id, ...summary } = gameSummary(game, user, origin);
  return {
    ...summary,
    tags: game.tags,
    tester: user.tester_of.has(game.slug),
    description: game.description && game.description.replaceAll("{media}", `${origin}/media`),
    screenshots: Array.from({ length: game.screenshots }, (_, i) => gameArt(game, origin, `screenshot-${i + 1}`)),
    achievements: game.achievements.map((a) => ({
      key: a.key,
      title: a.title,
      description: a.description,
      icon_url: mediaUrl(origin, `games/${game.slug}/achievements/${a.key}.svg`),
      points: a.points,
      unlocked_at: user.achievements.get(`${game.slug}/${a.key}`) ?? null,
    })),
    branches: world.visibleBranches(game, user).map((branch) => {
      const build = latestBuild(branch);
      return {
        name: branch.name,
        build: build && {
          build_id: build.build_id,
          version: build.version,
          size: build.files.reduce((sum, file) => sum + file.size, 0),
          changelog: build.changelog,
          published_at: build.published_at,
        },
      };
    }),
  };
}

export function libraryGame(world: World, game: Game, user: User, origin: string): Api.LibraryGame {
  return {
    id: game.id,
    slug: game.slug,
    title: game.title,
    cover_url: gameArt(game, origin, "cover"),
    branches: world.visibleBranches(game, user).map((branch) => {
      const build = latestBuild(branch);
      return { name: branch.name, build: build && { version: build.version, build_id: build.build_id } };
    }),
  };
}

export function publicProfile(world: World, user: User, origin: string): Api.PublicProfile {
  const achievements = [...user.achievements.entries()]
    .map(([id, unlocked_at]) => {
      const [slug, key] = id.split("/") as [string, string];
      const def = world.game(slug)?.achievements.find((a) => a.key === key);
      return def && {
        game: slug,
        key,
        title: def.title,
        icon_url: mediaUrl(origin, `games/${slug}/achievements/${key}.svg`),
        unlocked_at,
      };
    })
    .filter((a) => a !== undefined)
    .sort((a, b) => b.unlocked_at.localeCompare(a.unlocked_at));
  return {
    ...userCard(user, origin),
    created_at: user.created_at,
    bio: user.bio,
    games: world.games
      .filter((game) => user.owns.has(game.slug))
      .map((game) => ({ slug: game.slug, title: game.title, cover_url: gameArt(game, origin, "cover") })),
    achievements,
  };
}

export const gameRef = (world: World, slug: string | null): (Api.GameTitle & { slug: string }) | null => {
  const game = slug ? world.game(slug) : undefined;
  return game ? { slug: game.slug, title: game.title } : null;
};
