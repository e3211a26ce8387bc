// The subtitle and corner badge of one library tile.
import { formatBytes } from "../../format/format";
import { isolate } from "../../format/service-text";
import type { LibraryGame } from "../../api/types";
import type { InstalledGame } from "../../stores/games-records";

export interface TileBadge {
  label: string;
  variant: "cyan" | "accent" | "green";
}

export interface TileState {
  subtitle: string;
  badge: TileBadge | null;
}

// Unlike the action bar, the library ignores the branch chosen in the
// settings: it compares the installed branch's build by version only.
export function tileState(entry: Pick<LibraryGame, "branches">, installed: InstalledGame | undefined, running: boolean): TileState {
  const branchName = installed ? installed.branch : "stable";
  const build = entry.branches.find((b) => b.name === branchName)?.build ?? null;
  const update = installed !== undefined && build !== null && build.version !== installed.version;
  const subtitle = installed ? isolate(installed.version) + " · " + formatBytes(installed.size) : "Не установлена";
  let badge: TileBadge | null = null;
  if (running) badge = { label: "Запущена", variant: "cyan" };
  else if (update) badge = { label: "Обновление", variant: "accent" };
  else if (installed) badge = { label: "Установлена", variant: "green" };
  return { subtitle, badge };
}
