// The tools of an installed game: verify its files, open its folder and
// ask to uninstall it.
import { FolderOpen, ShieldCheck, Trash2 } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { openFolderFailure, toastBody } from "../../format/failure-text";
import { failureText, useGamesStore } from "../../stores/games";
import { IconButton, toast } from "../../ui/kit";

function openFolder(slug: string) {
  bridge
    .openGameDir(slug)
    .catch((error: unknown) =>
      toast.error("Не удалось открыть папку", toastBody(openFolderFailure(failureText(error)))),
    );
}

export function GameTools({
  slug,
  branch,
  running,
  alone,
  onUninstall,
}: {
  slug: string;
  branch: string;
  running: boolean;
  // No branch selector beside the tools: they keep to the bar's far end.
  alone: boolean;
  onUninstall: () => void;
}) {
  const verify = () => void useGamesStore.getState().install(slug, branch, { verify: true });
  return (
    <div className={alone ? "row gap-s push-end" : "row gap-s"}>
      <IconButton label="Проверить файлы" icon={<ShieldCheck size={18} />} disabled={running} onClick={verify} />
      <IconButton label="Открыть папку" icon={<FolderOpen size={18} />} onClick={() => openFolder(slug)} />
      <IconButton label="Удалить" icon={<Trash2 size={18} />} disabled={running} onClick={onUninstall} />
    </div>
  );
}
