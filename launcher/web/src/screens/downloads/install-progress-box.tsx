// Stands in the action bar in place of the main button while the game is
// installed or verified.
import { X } from "lucide-react";
import { useGamesStore } from "../../stores/games";
import { Button, ProgressBar } from "../../ui/kit";
import { progressBoxView } from "./progress-view";

export function InstallProgressBox({ slug }: { slug: string }) {
  const record = useGamesStore((s) => s.progress.get(slug));
  const busy = useGamesStore((s) => s.busy.get(slug));
  const run = useGamesStore((s) => s.runs.get(slug));
  const view = progressBoxView(record, busy, run);
  if (view.pending) {
    return (
      <div className="install-box col gap-s">
        <span className="small muted">{view.text}</span>
        <ProgressBar indeterminate />
      </div>
    );
  }
  return (
    <div className="install-box col gap-s">
      <div className="row between small">
        <span>{view.phase}</span>
        {view.rate && <span className="faint">{view.rate}</span>}
      </div>
      <div className="row">
        <div className="grow">
          <ProgressBar value={view.fraction} />
        </div>
        <Button
          variant="ghost"
          size="sm"
          icon={<X size={14} />}
          aria-label="Отменить"
          onClick={() => void useGamesStore.getState().cancel(slug)}
        />
      </div>
    </div>
  );
}
