// The bar under a game's title: add to library, install, update, play,
// verify, open the folder, uninstall and choose the branch.
import { useQueryClient } from "@tanstack/react-query";
import { Download, FolderOpen, Play, RefreshCw, ShieldCheck, Trash2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { queryKeys } from "../../api/query-keys";
import type { Game } from "../../api/types";
import { bridge } from "../../bridge/bridge";
import { useAuthStore } from "../../stores/auth";
import { failureText, useGamesStore } from "../../stores/games";
import { bounded } from "../../format/service-text";
import { Button, IconButton, Modal, Select, ServiceText, errorText, toast } from "../../ui/kit";
import { InstallProgressBox } from "../downloads/install-progress-box";
import { branchLabel, infoColumn, mainControl, resolveBranch, type ControlKind } from "./main-control";

const ICONS: Partial<Record<ControlKind, ReactNode>> = {
  update: <RefreshCw size={18} />,
  play: <Play size={18} fill="currentColor" />,
  install: <Download size={18} />,
  claim: <Download size={18} />,
};

function openFolder(slug: string) {
  bridge.openGameDir(slug).catch((error: unknown) => toast.error("Не удалось открыть папку", failureText(error)));
}

export function GameActionBar({ game }: { game: Game }) {
  const slug = game.slug;
  const queryClient = useQueryClient();
  const api = useAuthStore((s) => s.api);
  const branches = useAuthStore((s) => s.settings?.branches);
  const installed = useGamesStore((s) => s.installed.get(slug));
  const busy = useGamesStore((s) => s.busy.get(slug));
  const running = useGamesStore((s) => s.running.get(slug) === true);
  const [confirming, setConfirming] = useState(false);
  const [claiming, setClaiming] = useState(false);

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

  async function claim() {
    setClaiming(true);
    try {
      await api.games.claim(slug);
      await queryClient.invalidateQueries({ queryKey: queryKeys.game(slug) });
      await queryClient.invalidateQueries({ queryKey: queryKeys.library() });
      // The store's tiles show whether a game is owned.
      await queryClient.invalidateQueries({ queryKey: queryKeys.games() });
      toast.success("Добавлено в библиотеку", game.title);
    } catch (error) {
      toast.error("Не удалось добавить", errorText(error));
    } finally {
      setClaiming(false);
    }
  }

  const actions: Partial<Record<ControlKind, () => void>> = {
    update: () => void games().install(slug, resolved.name),
    install: () => void games().install(slug, resolved.name),
    play: () => void games().launch(slug, game.title, resolved.name),
    claim: () => void claim(),
  };

  const chooseBranch = (name: string) => {
    // A choice that cannot be saved leaves the settings as they were.
    void useAuthStore
      .getState()
      .updateSettings({ branches: { ...useAuthStore.getState().settings?.branches, [slug]: name } })
      .catch(() => {});
  };

  const showSelector = game.owned && game.branches.length > 1;
  const showTools = installed !== undefined && !busy;

  return (
    <div className="action-bar">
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
        <div className="col" style={{ gap: 2 }}>
          {info.kind === "price" ? (
            <b style={{ fontSize: 18 }}>{info.value}</b>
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
          {bounded(game.branches).map((b) => (
            <option key={b.name} value={b.name}>
              {branchLabel(b)}
            </option>
          ))}
        </Select>
      )}
      {showTools && (
        <div className="row gap-s" style={game.branches.length <= 1 ? { marginLeft: "auto" } : undefined}>
          <IconButton label="Проверить файлы" icon={<ShieldCheck size={18} />} disabled={running} onClick={() => void games().install(slug, resolved.name, { verify: true })} />
          <IconButton label="Открыть папку" icon={<FolderOpen size={18} />} onClick={() => openFolder(slug)} />
          <IconButton label="Удалить" icon={<Trash2 size={18} />} disabled={running} onClick={() => setConfirming(true)} />
        </div>
      )}
      {confirming && (
        <Modal
          title="Удалить игру?"
          onClose={() => setConfirming(false)}
          footer={
            <>
              <Button onClick={() => setConfirming(false)}>Отмена</Button>
              <Button
                variant="danger"
                icon={<Trash2 size={16} />}
                onClick={() => {
                  setConfirming(false);
                  void games().uninstall(slug);
                }}
              >
                Удалить
              </Button>
            </>
          }
        >
          <p className="muted">
            Файлы «<ServiceText text={game.title} />» будут удалены с компьютера. Игра останется в библиотеке, облачные
            сохранения и достижения не пострадают.
          </p>
        </Modal>
      )}
    </div>
  );
}
