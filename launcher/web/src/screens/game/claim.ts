// Adding a free game to the library from its page: the claim, then fresh
// answers for the page, the library and the store's tiles.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { queryKeys } from "../../api/query-keys";
import type { Game } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { errorText, toast } from "../../ui/kit";

export function useClaim(game: Game): { claim: () => void; claiming: boolean } {
  const slug = game.slug;
  const queryClient = useQueryClient();
  const api = useAuthStore((s) => s.api);
  const [claiming, setClaiming] = useState(false);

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

  return { claim: () => void claim(), claiming };
}
