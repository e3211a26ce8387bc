// The platform's news and coming events as two tabs of cards; with a slug
// in the route, one article in full.
import { useQuery } from "@tanstack/react-query";
import { CalendarDays, Newspaper } from "lucide-react";
import { useState } from "react";
import { useLocation, useParams } from "react-router";
import { queries } from "../../api/query-keys";
import { useAuthStore } from "../../stores/auth";
import { EmptyState, LoadingState, Tabs, WindowedGrid } from "../../ui/kit";
import { EventCard } from "./event-card";
import { NewsArticle } from "./news-article";
import { NewsGrid } from "./news-card";

type Tab = "news" | "events";

const TABS = [
  { value: "news" as const, label: "Новости" },
  { value: "events" as const, label: "События" },
];

export function NewsPage() {
  const { slug } = useParams();
  // Every opening of the list starts on the news tab, also one from the
  // sidebar while the events tab shows.
  const { key } = useLocation();
  return slug === undefined ? <NewsList key={key} /> : <NewsArticle slug={slug} />;
}

// Both lists load when the page opens, whichever tab shows; a failed list
// shows the tab's empty state.
function NewsList() {
  const api = useAuthStore((s) => s.api);
  const [tab, setTab] = useState<Tab>("news");
  const news = useQuery(queries.newsAll(api));
  const events = useQuery(queries.eventsAll(api));

  return (
    <div className="page">
      <div className="row between page-head">
        <h1>{tab === "news" ? "Новости" : "События"}</h1>
        <Tabs value={tab} onChange={setTab} items={TABS} />
      </div>
      {tab === "news" ? (
        news.isLoading ? (
          <LoadingState />
        ) : news.data && news.data.length > 0 ? (
          <NewsGrid items={news.data} />
        ) : (
          <EmptyState icon={<Newspaper size={40} />} title="Новостей пока нет" />
        )
      ) : events.isLoading ? (
        <LoadingState />
      ) : events.data && events.data.length > 0 ? (
        <WindowedGrid
          className="grid-cards min-320"
          min={320}
          items={events.data}
          itemKey={(event) => event.id}
          height={() => 220}
          render={(event) => <EventCard event={event} />}
        />
      ) : (
        <EmptyState icon={<CalendarDays size={40} />} title="Нет запланированных событий">
          Турниры и ивенты появятся здесь — следите за новостями.
        </EmptyState>
      )}
    </div>
  );
}
