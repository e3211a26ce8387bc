// The start screen: the featured game as a banner, every game as a tile,
// the coming events and the latest news.
import { useQuery } from "@tanstack/react-query";
import { CalendarDays, Gamepad2, Users } from "lucide-react";
import { useNavigate } from "react-router";
import { queries } from "../../api/query-keys";
import type { GameSummary } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { TEXT_LIMITS } from "../../format/service-text";
import { Button, EmptyState, GameTile, LoadingState, ServiceText, WindowedGrid, tileHeight } from "../../ui/kit";
import { EventCard } from "../news/event-card";
import { NewsGrid } from "../news/news-card";
import { paths } from "../paths";
import { bannerLabel, storeBadges } from "./store-badges";

function Badges({ game }: { game: GameSummary }) {
  return (
    <>
      {storeBadges(game).map((b) => (
        <span key={b.label} className={"badge " + b.variant}>
          {b.users && <Users size={11} />}
          {b.label}
        </span>
      ))}
    </>
  );
}

function Banner({ game }: { game: GameSummary }) {
  const navigate = useNavigate();
  // The picture is an element, never a CSS url(): the address comes from
  // the service and must not reach style text.
  const picture = game.hero_url || game.cover_url;
  return (
    <section className="hero pointer" onClick={() => navigate(paths.game(game.slug))}>
      {picture && <img src={picture} alt="" />}
      <div className="content">
        <span className="badge accent self-start">
          Рекомендуем
        </span>
        <h1 className="clamp-2">
          <ServiceText text={game.title} />
        </h1>
        {game.tagline && (
          <p className="muted tagline clamp-3">
            <ServiceText text={game.tagline} limit={TEXT_LIMITS.paragraph} />
          </p>
        )}
        <div className="row wrap">
          <Button size="lg" variant="primary">
            {bannerLabel(game)}
          </Button>
          <Badges game={game} />
        </div>
      </div>
    </section>
  );
}

export function StorePage() {
  const api = useAuthStore((s) => s.api);
  const navigate = useNavigate();
  const games = useQuery(queries.games(api));
  const news = useQuery(queries.newsHome(api));
  const events = useQuery(queries.events(api));
  if (games.isLoading) return <LoadingState />;

  const list = games.data ?? [];
  const featured = list[0];
  return (
    <div className="page">
      {featured ? (
        <Banner game={featured} />
      ) : (
        <EmptyState icon={<Gamepad2 size={40} />} title="Игры скоро появятся">
          Студия готовит первые релизы. Загляните позже!
        </EmptyState>
      )}
      {list.length > 0 && (
        <>
          <div className="section-title">
            <h2>Все игры</h2>
          </div>
          <WindowedGrid
            items={list}
            itemKey={(game) => game.id}
            height={tileHeight}
            render={(game) => (
              <GameTile
                title={game.title}
                cover={game.cover_url ?? undefined}
                subtitle={game.tagline ?? undefined}
                badges={<Badges game={game} />}
                onClick={() => navigate(paths.game(game.slug))}
              />
            )}
          />
        </>
      )}
      {events.data && events.data.length > 0 && (
        <>
          <div className="section-title">
            <h2 className="row gap-s">
              <CalendarDays size={18} /> Ближайшие события
            </h2>
            <Button size="sm" variant="ghost" onClick={() => navigate(paths.news())}>
              Все события
            </Button>
          </div>
          <div className="grid-cards min-320">
            {events.data.slice(0, 3).map((event) => (
              <EventCard key={event.id} event={event} />
            ))}
          </div>
        </>
      )}
      {news.data && news.data.length > 0 && (
        <>
          <div className="section-title">
            <h2>Новости</h2>
            <Button size="sm" variant="ghost" onClick={() => navigate(paths.news())}>
              Все новости
            </Button>
          </div>
          <NewsGrid items={news.data} />
        </>
      )}
    </div>
  );
}
