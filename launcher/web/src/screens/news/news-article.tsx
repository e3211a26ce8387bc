// One news article in full: cover, game and date, title and Markdown body.
import { useQuery } from "@tanstack/react-query";
import { ArrowLeft } from "lucide-react";
import { useNavigate } from "react-router";
import { queries } from "../../api/query-keys";
import { formatDate } from "../../format/format";
import { useAuthStore } from "../../stores/auth";
import { Button, EmptyState, LoadingState, Markdown, ServiceText } from "../../ui/kit";
import { paths } from "../paths";

export function NewsArticle({ slug }: { slug: string }) {
  const api = useAuthStore((s) => s.api);
  const navigate = useNavigate();
  const article = useQuery(queries.newsItem(api, slug));
  if (article.isLoading) return <LoadingState />;
  const item = article.data;
  if (!item) return <EmptyState title="Новость не найдена" />;

  return (
    <div className="page news-article">
      <Button variant="ghost" icon={<ArrowLeft size={16} />} onClick={() => navigate(paths.news())}>
        Все новости
      </Button>
      {item.cover_url && <img className="cover" src={item.cover_url} alt="" />}
      <div className="row gap-s small faint meta">
        {item.game && (
          <span className="badge">
            <ServiceText text={item.game.title} />
          </span>
        )}
        <span>{formatDate(item.published_at)}</span>
      </div>
      <h1 className="page-head">
        <ServiceText text={item.title} />
      </h1>
      <Markdown>{item.body ?? ""}</Markdown>
    </div>
  );
}
