// The bar under a game's title: add to library, install, update, play,
// verify, open the folder, uninstall and choose the branch.
import { useMutation } from "@tanstack/react-query";
import { Download, Play, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { Game } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { useGamesStore } from "../../stores/games";
import { useHostStore } from "../../stores/host";
import { Button, Select } from "../../ui/kit";
import { InstallProgressBox } from "../downloads/install-progress-box";
import { useClaim } from "./claim";
import { GameTools } from "./game-tools";
import { branchLabel, infoColumn, mainControl, resolveBranch, type ControlKind } from "./main-control";
import { UninstallDialog } from "./uninstall-dialog";

const ICONS: Partial<Record<ControlKind, ReactNode>> = {
  update: <RefreshCw size={18} />,
  play: <Play size={18} fill="currentColor" />,
  install: <Download size={18} />,
  claim: <Download size={18} />,
};

export function GameActionBar({ game }: { game: Game }) {
  const slug = game.slug;
  const branches = useHostStore((s) => s.settings?.branches);
  const installed = useGamesStore((s) => s.installed.get(slug));
  const busy = useGamesStore((s) => s.busy.get(slug));
  const running = useGamesStore((s) => s.running.get(slug) === true);
  const [confirming, setConfirming] = useState(false);
  const { claim, claiming } = useClaim(game);
  const bar = useRef<HTMLDivElement>(null);
  // An uninstall takes the tools away with the button that had the focus:
  // the focus then goes to the main button, not back to the page's start.
  const refocus = useRef(false);
  useEffect(() => {
    if (!refocus.current || installed !== undefined) return;
    refocus.current = false;
    const now = document.activeElement;
    if (now !== null && now !== document.body && !bar.current?.contains(now)) return;
    bar.current?.querySelector<HTMLElement>("button.play")?.focus();
  }, [installed]);

  const resolved = resolveBranch(game.branches, branches?.[slug], installed);
  const control = mainControl({
    owned: game.owned,
    isFree: game.is_free,
    busy,
    installed: installed !== undefined,
    running,
    build: resolved.build,
    updateNeeded: resolved.updateNeeded,
    claiming,
  });
  const info = infoColumn(game, installed, resolved.build);
  const games = useGamesStore.getState;

  const actions: Partial<Record<ControlKind, () => void>> = {
    update: () => void games().install(slug, resolved.name),
    install: () => void games().install(slug, resolved.name),
    play: () => void games().launch(slug, game.title, resolved.name),
    claim,
  };

  // A choice that cannot be saved leaves the settings as they were.
  const { mutate: chooseBranch } = useMutation({
    mutationFn: (name: string) =>
      useAuthStore.getState().updateSettings({ branches: { ...useHostStore.getState().settings?.branches, [slug]: name } }),
  });

  const showSelector = game.owned && game.branches.length > 1;
  const showTools = installed !== undefined && !busy;

  return (
    <div className="action-bar" ref={bar}>
      {control.kind === "progress" ? (
        <InstallProgressBox slug={slug} />
      ) : (
        control.kind !== "none" && (
          <Button
            size="lg"
            className="play"
            variant={control.variant}
            icon={ICONS[control.kind]}
            disabled={control.disabled}
            loading={control.loading}
            onClick={actions[control.kind]}
          >
            {control.label}
          </Button>
        )
      )}
      {info && (
        <div className="col gap-xs">
          {info.kind === "price" ? (
            <b className="price">{info.value}</b>
          ) : (
            <>
              <span className="small faint">{info.caption}</span>
              <b>{info.value}</b>
            </>
          )}
        </div>
      )}
      {showSelector && (
        <Select
          aria-label="Ветка"
          className="branch-select"
          value={resolved.name}
          disabled={busy !== undefined || running}
          onChange={(e) => chooseBranch(e.target.value)}
        >
          {game.branches.map((b) => (
            <option key={b.name} value={b.name}>
              {branchLabel(b)}
            </option>
          ))}
        </Select>
      )}
      {showTools && (
        <GameTools slug={slug} branch={resolved.name} running={running} alone={game.branches.length <= 1} onUninstall={() => setConfirming(true)} />
      )}
      {confirming && (
        <UninstallDialog
          title={game.title}
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            refocus.current = true;
            void games()
              .uninstall(slug)
              .then(() => {
                // A failed uninstall keeps the tools, and the focus where it was.
                if (games().installed.has(slug)) refocus.current = false;
              });
          }}
        />
      )}
    </div>
  );
}
