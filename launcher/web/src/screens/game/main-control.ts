// What the action bar shows for a game: which branch it works on, which
// main control stands in the bar and what the info column says.
import { formatBytes, formatPrice } from "../../format/format";
import { isolate } from "../../format/service-text";
import type { Branch, Build, Game } from "../../api/types";
import type { Busy, InstalledGame } from "../../stores/games-records";

type BuildLike = Pick<Build, "version" | "size">;

export interface ResolvedBranch {
  // The name the actions use: the resolved branch's, else the chosen one.
  name: string;
  branch: Branch | undefined;
  build: Build | null;
  updateNeeded: boolean;
}

export const DEFAULT_BRANCH = "stable";

export function resolveBranch(
  branches: readonly Branch[],
  saved: string | undefined,
  installed: InstalledGame | undefined,
): ResolvedBranch {
  const chosen = saved || installed?.branch || DEFAULT_BRANCH;
  const branch = branches.find((b) => b.name === chosen) ?? branches[0];
  const build = branch?.build ?? null;
  const updateNeeded =
    installed !== undefined &&
    build !== null &&
    branch !== undefined &&
    (installed.version !== build.version || installed.branch !== branch.name);
  return { name: branch?.name ?? chosen, branch, build, updateNeeded };
}

export type ControlKind = "progress" | "update" | "running" | "play" | "install" | "soon" | "claim" | "none";
export type ControlVariant = "default" | "primary" | "green" | "cyan";

export interface MainControl {
  kind: ControlKind;
  label: string;
  variant: ControlVariant;
  disabled: boolean;
  loading: boolean;
}

export interface ControlInput {
  owned: boolean;
  isFree: boolean;
  busy: Busy | undefined;
  installed: boolean;
  running: boolean;
  build: BuildLike | null;
  updateNeeded: boolean;
  claiming: boolean;
}

function control(kind: ControlKind, label = "", variant: ControlVariant = "default", disabled = false, loading = false): MainControl {
  return { kind, label, variant, disabled, loading };
}

// The first matching row decides.
export function mainControl(input: ControlInput): MainControl {
  const { owned, busy, installed, build } = input;
  if (owned) {
    if (busy === "install" || busy === "verify") return control("progress");
    if (build && installed) {
      if (input.updateNeeded) return control("update", "Обновить до " + isolate(build.version), "primary");
      if (input.running) return control("running", "Игра запущена", "green", true);
      return control("play", "Играть", "green", false, busy === "launch");
    }
    if (build) return control("install", "Установить · " + formatBytes(build.size), "cyan");
    return control("soon", "Скоро", "default", true);
  }
  if (input.isFree) return control("claim", "Добавить в библиотеку", "primary", false, input.claiming);
  return control("none");
}

export type InfoColumn =
  | { kind: "installed"; caption: string; value: string }
  | { kind: "version"; caption: string; value: string }
  | { kind: "price"; value: string }
  | null;

export function infoColumn(
  game: Pick<Game, "owned" | "is_free" | "price_kopecks">,
  installed: InstalledGame | undefined,
  build: BuildLike | null,
): InfoColumn {
  if (!game.owned) return { kind: "price", value: formatPrice(game.price_kopecks, game.is_free) };
  if (installed) return { kind: "installed", caption: "Установлено", value: isolate(installed.version) + " · " + formatBytes(installed.size) };
  if (build) return { kind: "version", caption: "Версия", value: isolate(build.version) };
  return null;
}

// Plain text (an option holds no elements): the service's names isolated.
export function branchLabel(branch: Branch): string {
  const name = branch.name === DEFAULT_BRANCH ? "Стабильная" : isolate(branch.name);
  return branch.build ? name + " (" + isolate(branch.build.version) + ")" : name;
}
