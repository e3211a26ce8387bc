// The user's library as cover tiles, filtered down to installed games on
// demand; every action is on the game's page.
import { useQuery } from "@tanstack/react-query";
import { LibraryBig } from "lucide-react";
import { useState } from "react";
import { useNavigate } from "react-router";
import { queries } from "../../api/query-keys";
import { useAuthStore } from "../../stores/auth";
import { useGamesStore } from "../../stores/games";
import { Button, EmptyState, GameTile, LoadingState, Tabs, WindowedGrid, tileHeight } from "../../ui/kit";
import { paths } from "../paths";
import { tileState } from "./tile-state";

type Filter = "all" | "installed";

export function LibraryPage() {
  const api = useAuthStore((s) => s.api);
  const installed = useGamesStore((s) => s.installed);
  const running = useGamesStore((s) => s.running);
  const navigate = useNavigate();
  const [filter, setFilter] = useState<Filter>("all");
  const library = useQuery(queries.library(api));
  if (library.isLoading) return <LoadingState />;

  const all = library.data ?? [];
  const list = filter === "installed" ? all.filter((g) => installed.has(g.slug)) : all;

  return (
    <div className="page">
      <div className="row between page-head">
        <h1>Библиотека</h1>
        <Tabs
          value={filter}
          onChange={(value) => setFilter(value as Filter)}
          items={[
            { value: "all", label: "Все (" + all.length + ")" },
            { value: "installed", label: "Установленные (" + installed.size + ")" },
          ]}
        />
      </div>
      {list.length === 0 ? (
        filter === "all" ? (
          <EmptyState icon={<LibraryBig size={40} />} title="Библиотека пуста">
            <Button variant="primary" className="to-store" onClick={() => navigate(paths.store())}>
              Открыть магазин
            </Button>
          </EmptyState>
        ) : (
          <EmptyState icon={<LibraryBig size={40} />} title="Нет установленных игр">
            Установите игру из библиотеки, чтобы она появилась здесь.
          </EmptyState>
        )
      ) : (
        <WindowedGrid
          items={list}
          itemKey={(game) => game.id}
          height={tileHeight}
          render={(game) => {
            const state = tileState(game, installed.get(game.slug), running.get(game.slug) === true);
            return (
              <GameTile
                title={game.title}
                cover={game.cover_url ?? undefined}
                subtitle={state.subtitle}
                badges={state.badge && <span className={"badge " + state.badge.variant}>{state.badge.label}</span>}
                onClick={() => navigate(paths.game(game.slug))}
              />
            );
          }}
        />
      )}
    </div>
  );
}
