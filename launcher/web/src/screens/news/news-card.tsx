// A news teaser; a click anywhere on it opens the article, and its title is
// the link that keyboard users reach.
import { Pin } from "lucide-react";
import { Link, useNavigate } from "react-router";
import type { NewsTeaser } from "../../api/types";
import { formatDate } from "../../format/format";
import { TEXT_LIMITS } from "../../format/service-text";
import { ServiceText, WindowedGrid } from "../../ui/kit";
import { paths } from "../paths";

export function NewsCard({ item }: { item: NewsTeaser }) {
  const navigate = useNavigate();
  const open = () => navigate(paths.news(item.slug));
  return (
    <article className="card flat hover news-card pointer" onClick={open}>
      {item.cover_url ? <img src={item.cover_url} alt="" loading="lazy" /> : <div className="ph" />}
      <div className="col gap-s body">
        <div className="row gap-s small faint">
          {item.pinned && <Pin size={12} color="var(--accent)" aria-label="Закреплено" />}
          {item.game && (
            <span className="badge">
              <ServiceText text={item.game.title} />
            </span>
          )}
          <span>{formatDate(item.published_at)}</span>
        </div>
        <h3>
          <Link to={paths.news(item.slug)} onClick={(e) => e.stopPropagation()}>
            <ServiceText text={item.title} />
          </Link>
        </h3>
        {item.summary && (
          <p className="small muted">
            <ServiceText text={item.summary} limit={TEXT_LIMITS.paragraph} />
          </p>
        )}
      </div>
    </article>
  );
}

// News teasers in a grid of columns at least `min` pixels wide (a class of
// the theme), drawn while near the screen.
export function NewsGrid({ items, min = 320 }: { items: readonly NewsTeaser[]; min?: 280 | 320 }) {
  return (
    <WindowedGrid
      className={"grid-cards min-" + min}
      min={min}
      items={items}
      itemKey={(item) => item.id}
      height={() => 320}
      render={(item) => <NewsCard item={item} />}
    />
  );
}
