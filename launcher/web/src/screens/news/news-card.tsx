// A news teaser; a click anywhere on it opens the article.
import { Pin } from "lucide-react";
import { useNavigate } from "react-router";
import type { NewsTeaser } from "../../api/types";
import { formatDate } from "../../format/format";
import { paths } from "../paths";
import { pressable } from "../pressable";

export function NewsCard({ item }: { item: NewsTeaser }) {
  const navigate = useNavigate();
  const open = () => navigate(paths.news(item.slug));
  return (
    <article className="card flat hover news-card" {...pressable(open, "link")}>
      {item.cover_url ? <img src={item.cover_url} alt="" loading="lazy" /> : <div className="ph" />}
      <div className="col gap-s" style={{ padding: 16 }}>
        <div className="row gap-s small faint">
          {item.pinned && <Pin size={12} color="var(--accent)" aria-label="Закреплено" />}
          {item.game && <span className="badge">{item.game.title}</span>}
          <span>{formatDate(item.published_at)}</span>
        </div>
        <h3>{item.title}</h3>
        {item.summary && <p className="small muted">{item.summary}</p>}
      </div>
    </article>
  );
}
