// The store's games, the library, signed release manifests, launch tickets
// and the platform key set.
import { createHmac, timingSafeEqual } from "node:crypto";
import { ApiError, noContent, notFound, ok, optionalText, text, type Router } from "./http.ts";
import { authenticate } from "./auth.ts";
import { gameDetail, gameSummary, libraryGame, userCard } from "./records.ts";
import { executablePath, signManifest } from "./releases.ts";
import type * as Api from "../../launcher/web/src/api/types.ts";
import type { Service } from "./service.ts";
import { setPresence } from "./social.ts";
import { latestBuild, now, randomToken, type Branch, type Game, type User } from "./world.ts";

/** The query of a content-network link for one game: expiry and its MAC. */
export function linkQuery(service: Service, game: string, expires: number): string {
  return `expires=${expires}&sig=${linkMac(service, game, expires)}`;
}

function linkMac(service: Service, game: string, expires: number): string {
  return createHmac("sha256", service.linkSecret).update(`${game}\n${expires}`).digest("base64url");
}

export function linkValid(service: Service, game: string, expires: number, mac: string): boolean {
  const expected = Buffer.from(linkMac(service, game, expires));
  const given = Buffer.from(mac);
  return expected.length === given.length && timingSafeEqual(expected, given);
}

function findGame(service: Service, slug: string): Game {
  const game = service.world.game(slug);
  if (!game) throw notFound("Игра не найдена");
  return game;
}

function findBranch(service: Service, game: Game, user: User, name: string): Branch {
  const branch = service.world.visibleBranches(game, user).find((b) => b.name === name);
  if (!branch) throw new ApiError(404, "branch_not_found", "Такой ветки у игры нет");
  return branch;
}

function requireOwned(game: Game, user: User) {
  if (!user.owns.has(game.slug)) throw new ApiError(403, "not_owned", "Этой игры нет в вашей библиотеке");
}

/** The signed release manifest of a branch's current build, with a fresh content link. */
export function manifestOf(service: Service, game: Game, branch: Branch, origin: string): Api.Manifest {
  const build = latestBuild(branch);
  if (!build) throw new ApiError(404, "no_build", "На этой ветке пока нет сборки");
  const signed = {
    game: game.slug,
    build_id: build.build_id,
    version: build.version,
    executable: executablePath(game),
    args: [] as string[],
    files: build.files.map((f) => ({ path: f.path, size: f.size, sha256: f.sha256 })),
  };
  const expires = Math.floor(Date.now() / 1000) + service.settings.link_ttl_seconds;
  return {
    game: signed.game,
    branch: branch.name,
    build_id: signed.build_id,
    version: signed.version,
    executable: signed.executable,
    args: signed.args,
    total_size: signed.files.reduce((sum, f) => sum + f.size, 0),
    files: signed.files,
    cdn: { base: `${origin}/cdn/${game.slug}`, query: linkQuery(service, game.slug, expires), expires },
    signature: signManifest(signed, service.key.privateKey),
  };
}

export function registerCatalogueRoutes(router: Router, service: Service) {
  router.on("GET", "/v1/games", (r) => {
    const { user } = authenticate(service, r);
    const games = [...service.world.games].sort((a, b) => Number(b.featured) - Number(a.featured));
    return ok(games.map((game) => gameSummary(game, user, r.origin)));
  });

  router.on("GET", "/v1/games/:slug", (r) => {
    const { user } = authenticate(service, r);
    return ok(gameDetail(service.world, findGame(service, r.params.slug!), user, r.origin));
  });

  router.on("POST", "/v1/games/:slug/claim", async (r) => {
    const { user } = authenticate(service, r);
    await r.json();
    const game = findGame(service, r.params.slug!);
    if (!game.is_free) {
      throw game.price_kopecks === null
        ? new ApiError(403, "not_released", "Игра ещё не вышла")
        : new ApiError(403, "not_free", "Эта игра платная");
    }
    user.owns.add(game.slug);
    return noContent();
  });

  router.on("GET", "/v1/games/:slug/branches/:branch/manifest", (r) => {
    const { user } = authenticate(service, r);
    const game = findGame(service, r.params.slug!);
    const branch = findBranch(service, game, user, r.params.branch!);
    requireOwned(game, user);
    return ok(manifestOf(service, game, branch, r.origin));
  });

  router.on("POST", "/v1/games/:slug/launch", async (r) => {
    const { user } = authenticate(service, r);
    const body = await r.json();
    const branchName = text(body, "branch");
    const deviceId = text(body, "device_id");
    optionalText(body, "build_id");
    const game = findGame(service, r.params.slug!);
    const branch = findBranch(service, game, user, branchName);
    requireOwned(game, user);
    if (!user.email_verified) throw new ApiError(403, "email_not_verified", "Подтвердите почту, чтобы запускать игры");
    if (!latestBuild(branch)) throw new ApiError(404, "no_build", "На этой ветке пока нет сборки");
    const ticket = randomToken();
    service.world.tickets.set(ticket, { ticket, user_id: user.id, game: game.slug, branch: branch.name, device_id: deviceId, created_at: now() });
    setPresence(service, user, { status: "in_game", game: game.slug, game_title: game.title, details: null });
    return ok({ ticket, api_url: r.origin } satisfies Api.LaunchTicket);
  });

  router.on("GET", "/v1/library", (r) => {
    const { user } = authenticate(service, r);
    const owned = service.world.games.filter((game) => user.owns.has(game.slug));
    return ok(owned.map((game) => libraryGame(service.world, game, user, r.origin)));
  });

  router.on("GET", "/v1/.well-known/jwks.json", () =>
    ok({ keys: [{ kty: "OKP", crv: "Ed25519", x: service.key.publicKey, kid: "quarvel-demo-releases" }] } satisfies Api.KeySet),
  );

  // For the demo game: who holds this ticket. Resolving it counts as the
  // game's first start, which unlocks the game's "first-launch" achievement.
  router.on("GET", "/v1/demo/tickets/:ticket", (r) => {
    const ticket = service.world.tickets.get(r.params.ticket!);
    const user = ticket && service.world.users.get(ticket.user_id);
    if (!ticket || !user) throw notFound("Билет не найден");
    const game = service.world.game(ticket.game);
    const first = game?.achievements.find((a) => a.key === "first-launch");
    const unlockKey = `${ticket.game}/first-launch`;
    if (first && !user.achievements.has(unlockKey)) {
      user.achievements.set(unlockKey, now());
      service.hub.send(user.id, { type: "achievement", game: ticket.game, key: first.key, title: first.title });
    }
    const { id, username, display_name } = userCard(user, r.origin);
    return ok({ user: { id, username, display_name }, game: ticket.game });
  });
}
