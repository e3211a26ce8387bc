// The sidebar's short view of the first unfinished install.
import { Download } from "lucide-react";
import { useGamesStore } from "../../stores/games";
import { ProgressBar } from "../../ui/kit";
import { widgetView } from "./progress-view";

// Reads the games store only; the signed-in layout feeds it the host's events.
export function DownloadsWidget() {
  const progress = useGamesStore((s) => s.progress);
  const runs = useGamesStore((s) => s.runs);
  const view = widgetView(progress, runs);
  if (!view) return null;
  return (
    <div className="downloads col gap-s">
      <div className="row between small">
        <span className="row gap-s">
          <Download size={14} color="var(--cyan)" /> {view.slug}
        </span>
        <span className="faint">{view.percent}</span>
      </div>
      <ProgressBar value={view.fraction} />
      {view.bytes && <span className="small faint">{view.bytes}</span>}
    </div>
  );
}
