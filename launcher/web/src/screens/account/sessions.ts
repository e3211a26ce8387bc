// How a signed-in session is described in the sessions list.
import type { Session } from "../../api/types";
import { formatDate, timeAgo } from "../../format/format";
import { isolate } from "../../format/service-text";

export function clientLabel(client: Session["client"]): string {
  if (client === "launcher") return "Лаунчер";
  if (client === "studio") return "Quarvel Studio";
  return client;
}

export function sessionLine(session: Session): string {
  return (
    (session.ip ? isolate(session.ip) : "—") + " · активность " + timeAgo(session.last_used_at) + " · вход " + formatDate(session.created_at)
  );
}
