// Below the hero: screenshots, description, the stable changelog and the
// game's news in the main column; achievements and details at the side.
import { useQuery } from "@tanstack/react-query";
import { Trophy } from "lucide-react";
import { queries } from "../../api/query-keys";
import type { Achievement, Game } from "../../api/types";
import { formatBytes, formatDate } from "../../format/format";
import { useAuthStore } from "../../stores/auth";
import { TEXT_LIMITS } from "../../format/service-text";
import { Markdown, ProgressBar, ServiceText, WindowedList } from "../../ui/kit";
import { NewsGrid } from "../news/news-card";
import { DEFAULT_BRANCH } from "./main-control";

function AchievementRow({ achievement }: { achievement: Achievement }) {
  const locked = !achievement.unlocked_at;
  return (
    <div className={"achievement" + (locked ? " locked" : "")}>
      <div className="icon center">
        {achievement.icon_url ? <img src={achievement.icon_url} alt="" /> : <Trophy size={20} color="var(--yellow)" />}
      </div>
      <div className="col grow gap-xs">
        <b>
          <ServiceText text={achievement.title} />
        </b>
        <span className="small muted whole-text">
          <ServiceText text={achievement.description} limit={TEXT_LIMITS.paragraph} />
        </span>
      </div>
      <span className="small faint">{achievement.points}</span>
    </div>
  );
}

function AchievementsCard({ achievements }: { achievements: Achievement[] }) {
  const unlocked = achievements.filter((a) => a.unlocked_at).length;
  return (
    <section className="card col">
      <div className="row between">
        <h3 className="row gap-s">
          <Trophy size={18} color="var(--yellow)" /> Достижения
        </h3>
        <span className="small faint">
          {unlocked}/{achievements.length}
        </span>
      </div>
      {achievements.length > 0 ? (
        <ProgressBar value={unlocked / achievements.length} />
      ) : (
        <p className="small muted">У этой игры пока нет достижений.</p>
      )}
      <WindowedList
        items={achievements}
        itemKey={(a) => a.key}
        estimate={66}
        gap={12}
        render={(a) => <AchievementRow achievement={a} />}
      />
    </section>
  );
}

function Detail({ label, value }: { label: string; value: string }) {
  return (
    <div className="row between">
      <span className="muted">{label}</span>
      <span>{value}</span>
    </div>
  );
}

export function GameBody({ game }: { game: Game }) {
  const api = useAuthStore((s) => s.api);
  const news = useQuery(queries.newsGame(api, game.slug));
  const stable = game.branches.find((b) => b.name === DEFAULT_BRANCH)?.build ?? null;
  return (
    <div className="page game-page">
      <div className="game-body">
        <div className="col main-column">
          {game.screenshots.length > 0 && (
            <div className="screenshots">
              {game.screenshots.map((src) => (
                <img key={src} src={src} alt="" loading="lazy" />
              ))}
            </div>
          )}
          <section className="card">
            <h2 className="about-title">Об игре</h2>
            {game.description ? <Markdown>{game.description}</Markdown> : <p className="muted">Описание появится позже.</p>}
          </section>
          {stable?.changelog && (
            <section className="card col">
              <div className="row between">
                <h2>
                  Что нового в <ServiceText text={stable.version} />
                </h2>
                <span className="small faint">{formatDate(stable.published_at)}</span>
              </div>
              <Markdown>{stable.changelog}</Markdown>
            </section>
          )}
          {news.data && news.data.length > 0 && (
            <>
              <h2 className="section-title">Новости игры</h2>
              <NewsGrid items={news.data} min={280} />
            </>
          )}
        </div>
        <div className="col">
          <AchievementsCard achievements={game.achievements} />
          <section className="card col gap-s small">
            <Detail label="Режим" value={game.multiplayer ? "Одиночная + онлайн" : "Одиночная"} />
            {stable && <Detail label="Размер" value={formatBytes(stable.size)} />}
            {stable && <Detail label="Обновлено" value={formatDate(stable.published_at)} />}
          </section>
        </div>
      </div>
    </div>
  );
}
