// The page of one game: hero with the action bar, then the description,
// changelog and news beside the achievements and details.
import { useQuery } from "@tanstack/react-query";
import { useNavigate, useParams } from "react-router";
import { queries } from "../../api/query-keys";
import { useAuthStore } from "../../stores/auth";
import { Button, EmptyState, LoadingState } from "../../ui/kit";
import { paths } from "../paths";
import { GameBody } from "./game-body";
import { GameHero } from "./game-hero";

export function GamePage() {
  const slug = useParams().slug ?? "";
  const api = useAuthStore((s) => s.api);
  const navigate = useNavigate();
  const game = useQuery(queries.game(api, slug));
  if (game.isLoading) return <LoadingState />;
  if (!game.data) {
    return (
      <EmptyState title="Игра не найдена">
        <Button onClick={() => navigate(paths.store())}>В магазин</Button>
      </EmptyState>
    );
  }
  return (
    <>
      <GameHero game={game.data} />
      <GameBody game={game.data} />
    </>
  );
}
