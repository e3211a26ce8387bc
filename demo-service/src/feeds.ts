// News, events and streams.
import { authenticate } from "./auth.ts";
import { invalid, notFound, ok, type Router } from "./http.ts";
import { gameRef, mediaUrl } from "./records.ts";
import type { Service } from "./service.ts";
import type * as Api from "../../launcher/web/src/api/types.ts";
import type { NewsItem } from "./world.ts";

function queryInteger(value: string | null, name: string, fallback: number, max: number): number {
  if (value === null || value === "") return fallback;
  if (!/^\d+$/.test(value)) throw invalid(`Параметр «${name}» должен быть целым неотрицательным числом`);
  return Math.min(Number(value), max);
}

function queryBoolean(value: string | null, name: string, fallback: boolean): boolean {
  if (value === null || value === "") return fallback;
  if (value === "true" || value === "1") return true;
  if (value === "false" || value === "0") return false;
  throw invalid(`Параметр «${name}» должен быть true или false`);
}

function newsTeaser(service: Service, item: NewsItem, origin: string): Api.NewsTeaser {
  return {
    id: item.id,
    slug: item.slug,
    title: item.title,
    summary: item.summary,
    cover_url: item.art ? mediaUrl(origin, `news/${item.slug}.svg`) : null,
    pinned: item.pinned,
    game: gameRef(service.world, item.game),
    published_at: item.published_at,
  };
}

export function registerFeedRoutes(router: Router, service: Service) {
  router.on("GET", "/v1/news", (r) => {
    authenticate(service, r);
    const limit = queryInteger(r.query.get("limit"), "limit", 20, 100);
    const game = r.query.get("game");
    const items = service.world.news
      .filter((item) => !game || item.game === game)
      .sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.published_at.localeCompare(a.published_at))
      .slice(0, limit)
      .map((item) => newsTeaser(service, item, r.origin));
    return ok(items);
  });

  router.on("GET", "/v1/news/:slug", (r) => {
    authenticate(service, r);
    const item = service.world.news.find((n) => n.slug === r.params.slug);
    if (!item) throw notFound("Новость не найдена");
    return ok({ ...newsTeaser(service, item, r.origin), body: item.body });
  });

  // Running and upcoming events by start, soonest first; finished ones after them, latest first.
  router.on("GET", "/v1/events", (r) => {
    authenticate(service, r);
    const includePast = queryBoolean(r.query.get("include_past"), "include_past", true);
    const stamp = new Date().toISOString();
    const current = service.world.events.filter((e) => e.ends_at > stamp).sort((a, b) => a.starts_at.localeCompare(b.starts_at));
    const past = includePast
      ? service.world.events.filter((e) => e.ends_at <= stamp).sort((a, b) => b.ends_at.localeCompare(a.ends_at))
      : [];
    return ok([...current, ...past].map((e): Api.ServiceEvent => ({ ...e, game: gameRef(service.world, e.game) })));
  });

  router.on("GET", "/v1/streams", (r) => {
    authenticate(service, r);
    const enabled = service.settings.streams_enabled;
    const game = r.query.get("game");
    const streams = enabled
      ? service.world.streams
          .filter((s) => !game || s.game === game)
          .sort((a, b) => b.viewer_count - a.viewer_count)
          .map((s): Api.Stream => ({
            user_login: s.user_login,
            user_name: s.user_name,
            title: s.title,
            thumbnail_url: mediaUrl(r.origin, `streams/${s.user_login}.svg`),
            viewer_count: s.viewer_count,
            url: `https://www.twitch.tv/${s.user_login}`,
            game: gameRef(service.world, s.game) ?? { slug: s.game, title: s.game },
          }))
      : [];
    return ok({ enabled, streams } satisfies Api.StreamList);
  });
}
