// Test control under /__test/ (only with --test): reset, settings, the
// request log, pushes, e-mail codes, connections, new builds and launcher
// updates.
import {
  invalid, noContent, notFound, ok, optionalBoolean, optionalNumber, optionalObject, optionalText, text,
  type Json, type JsonObject, type Router,
} from "./http.ts";
import { makePackage } from "./launcher-update.ts";
import { presence } from "./records.ts";
import { buildFiles } from "./releases.ts";
import type { RouteRule, Service, Settings } from "./service.ts";
import { setPresence } from "./social.ts";
import { now, type PresenceState, type User } from "./world.ts";

const PRESENCE_STATUSES = new Set(["online", "away", "in_game"]);

function userOf(service: Service, idOrName: string): User {
  const user = service.world.users.get(idOrName) ?? service.world.userByUsername(idOrName);
  if (!user) throw notFound("Пользователь не найден");
  return user;
}

function positive(value: number | null, key: string): number | null {
  if (value !== null && (!Number.isInteger(value) || value < 0)) throw invalid(`Поле «${key}» должно быть целым неотрицательным числом`);
  return value;
}

function routeRule(value: Json): RouteRule {
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw invalid("Правило маршрута должно быть объектом");
  const status = positive(optionalNumber(value, "status"), "status");
  if (status !== null && (status < 100 || status > 599)) throw invalid("Поле «status» должно быть кодом HTTP");
  return {
    method: (optionalText(value, "method") ?? "*").toUpperCase(),
    path: text(value, "path"),
    status,
    body: value.body ?? null,
    delay_ms: positive(optionalNumber(value, "delay_ms"), "delay_ms") ?? 0,
    times: positive(optionalNumber(value, "times"), "times"),
  };
}

export function applySettings(settings: Settings, body: JsonObject) {
  const number = (key: string) => positive(optionalNumber(body, key), key);
  settings.access_token_ttl_seconds = number("access_token_ttl_seconds") ?? settings.access_token_ttl_seconds;
  settings.refresh_token_ttl_seconds = number("refresh_token_ttl_seconds") ?? settings.refresh_token_ttl_seconds;
  settings.link_ttl_seconds = number("link_ttl_seconds") ?? settings.link_ttl_seconds;
  settings.streams_enabled = optionalBoolean(body, "streams_enabled") ?? settings.streams_enabled;
  if (body.providers !== undefined) {
    if (!Array.isArray(body.providers) || body.providers.some((p) => typeof p !== "string")) {
      throw invalid("Поле «providers» должно быть списком строк");
    }
    settings.providers = body.providers as string[];
  }
  if (body.routes !== undefined) {
    if (!Array.isArray(body.routes)) throw invalid("Поле «routes» должно быть списком");
    settings.routes = body.routes.map(routeRule);
  }
  const content = optionalObject(body, "content");
  if (content) {
    const rate = (key: string) => (key in content ? positive(optionalNumber(content, key), key) : undefined);
    const bytesPerSecond = rate("bytes_per_second");
    const cutAfter = rate("cut_after_bytes");
    if (bytesPerSecond !== undefined) settings.content.bytes_per_second = bytesPerSecond === 0 ? null : bytesPerSecond;
    if (cutAfter !== undefined) settings.content.cut_after_bytes = cutAfter;
    const times = positive(optionalNumber(content, "cut_times"), "cut_times");
    if (times !== null) settings.content.cut_times = times;
    else if (cutAfter !== undefined) settings.content.cut_times = cutAfter === null ? 0 : 1;
  }
}

/** The rule of test control that applies to a request, counting it down. */
export function takeRouteRule(settings: Settings, method: string, path: string): RouteRule | null {
  const rule = settings.routes.find(
    (r) =>
      (r.method === "*" || r.method === method) &&
      (r.path.endsWith("*") ? path.startsWith(r.path.slice(0, -1)) : r.path === path) &&
      (r.times === null || r.times > 0),
  );
  if (rule && rule.times !== null) rule.times--;
  return rule ?? null;
}

export function registerTestRoutes(router: Router, service: Service) {
  router.on("POST", "/__test/reset", () => {
    service.reseed();
    return ok({ reset: true });
  });

  router.on("GET", "/__test/settings", () => ok(service.settings));
  router.on("POST", "/__test/settings", async (r) => {
    applySettings(service.settings, await r.json());
    return ok(service.settings);
  });

  router.on("GET", "/__test/requests", () => ok(service.requests));
  router.on("DELETE", "/__test/requests", () => {
    service.requests.length = 0;
    return noContent();
  });

  router.on("POST", "/__test/push", async (r) => {
    const body = await r.json();
    const user = userOf(service, text(body, "user"));
    const message = optionalObject(body, "message");
    if (!message || typeof message.type !== "string") throw invalid("Поле «message» должно быть объектом с полем «type»");
    return ok({ delivered: service.hub.send(user.id, message) });
  });

  router.on("POST", "/__test/presence", async (r) => {
    const body = await r.json();
    const user = userOf(service, text(body, "user"));
    const given = body.presence === undefined ? null : optionalObject(body, "presence");
    let state: PresenceState | null = null;
    if (given) {
      const status = text(given, "status");
      if (!PRESENCE_STATUSES.has(status)) throw invalid("Поле «status» — online, away или in_game");
      const game = optionalText(given, "game");
      state = {
        status: status as PresenceState["status"],
        game,
        game_title: optionalText(given, "game_title") ?? (game ? (service.world.game(game)?.title ?? null) : null),
        details: optionalText(given, "details"),
      };
    }
    setPresence(service, user, state);
    return ok({ user_id: user.id, presence: presence(state) });
  });

  router.on("GET", "/__test/email-code", (r) => {
    const email = (r.query.get("email") ?? "").toLowerCase();
    const code = service.world.emailCodes.filter((c) => c.email === email).at(-1);
    if (!code) throw notFound("Кода для этой почты нет");
    return ok({ email: code.email, code: code.code, purpose: code.purpose });
  });

  router.on("GET", "/__test/connections", () => {
    const users: Record<string, { id: string; sockets: number }> = {};
    for (const [id, sockets] of service.hub.connections()) {
      const user = service.world.users.get(id);
      users[user?.username ?? id] = { id, sockets };
    }
    return ok({ users });
  });

  router.on("POST", "/__test/publish-build", async (r) => {
    const body = await r.json();
    const game = service.world.game(text(body, "game"));
    if (!game) throw notFound("Игра не найдена");
    const branchName = text(body, "branch");
    const version = text(body, "version");
    let branch = game.branches.find((b) => b.name === branchName);
    if (!branch) {
      branch = { name: branchName, testers_only: false, builds: [] };
      game.branches.push(branch);
    }
    const build = {
      build_id: `${game.slug}-${branch.name}-${branch.builds.length + 1}`,
      version,
      changelog: optionalText(body, "changelog") ?? `## ${version}\n\n- Новая сборка`,
      published_at: now(),
      files: buildFiles(service.blobs, game, branch.name, version, contentOptions(service)),
    };
    branch.builds.push(build);
    return ok({ game: game.slug, branch: branch.name, build_id: build.build_id, version }, 201);
  });

  router.on("POST", "/__test/launcher-update", async (r) => {
    const body = await r.json();
    const version = optionalText(body, "version");
    if (version === null) {
      service.launcherUpdate = null;
      return ok({ offered: false });
    }
    // The package comes in the request itself: the service reads no file named by a request.
    if (body.file !== undefined) throw invalid("Поле «file» не принимается: пакет передаётся в «content» или «content_base64»");
    const base64 = optionalText(body, "content_base64");
    const plain = optionalText(body, "content");
    const bytes = base64 ? Buffer.from(base64, "base64") : Buffer.from(plain ?? `#!/bin/sh\necho "Quarvel ${version}"\n`, "utf8");
    service.launcherUpdate = makePackage(service, {
      version,
      notes: optionalText(body, "notes") ?? `Quarvel ${version}`,
      bytes,
      keyName: optionalText(body, "key") ?? "test",
      target: optionalText(body, "target"),
    });
    return ok({ offered: true, version, url: `${r.origin}/v1/launcher/packages/${service.launcherUpdate.id}` });
  });
}

export const contentOptions = (service: Service) => ({
  gameProgram: service.options.gameProgram,
  sizeDivisor: service.options.sizeDivisor,
});
