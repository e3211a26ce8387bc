// An event with its live badge; only its "Подробнее" button does anything.
import { CalendarDays, ExternalLink } from "lucide-react";
import type { ServiceEvent } from "../../api/types";
import { formatDate } from "../../format/format";
import { Button, ServiceText } from "../../ui/kit";
import { openWebAddress } from "../web-address";
import { eventBadge } from "./event-badge";

// Counted in UTF-16 code units; the cut shows no ellipsis.
const DESCRIPTION_LIMIT = 180;

export function EventCard({ event }: { event: ServiceEvent }) {
  const badge = eventBadge(event);
  const url = event.url;
  return (
    <article className="card col gap-s">
      <div className="row between">
        <span className={"badge " + badge.style}>{badge.label}</span>
        {event.game && (
          <span className="small faint">
            <ServiceText text={event.game.title} />
          </span>
        )}
      </div>
      <h3>
        <ServiceText text={event.title} />
      </h3>
      <div className="row gap-s small muted">
        <CalendarDays size={14} /> {formatDate(event.starts_at, true)} — {formatDate(event.ends_at, true)}
      </div>
      {event.description && (
        <p className="small muted">
          <ServiceText text={event.description.slice(0, DESCRIPTION_LIMIT)} />
        </p>
      )}
      {url && (
        <Button size="sm" icon={<ExternalLink size={14} />} className="self-start" onClick={() => openWebAddress(url)}>
          Подробнее
        </Button>
      )}
    </article>
  );
}
