// Adding a free game to the library from its page: the claim, then fresh
// answers for the page, the library and the store's tiles.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../api/query-keys";
import type { Game } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { errorText, toast } from "../../ui/kit";

export function useClaim(game: Game): { claim: () => void; claiming: boolean } {
  const slug = game.slug;
  const queryClient = useQueryClient();
  const api = useAuthStore((s) => s.api);
  const claim = useMutation({
    mutationFn: async () => {
      await api.games.claim(slug);
      await queryClient.invalidateQueries({ queryKey: queryKeys.game(slug) });
      await queryClient.invalidateQueries({ queryKey: queryKeys.library() });
      // The store's tiles show whether a game is owned.
      await queryClient.invalidateQueries({ queryKey: queryKeys.games() });
    },
    onSuccess: () => toast.success("Добавлено в библиотеку", game.title),
    onError: (error) => toast.error("Не удалось добавить", errorText(error)),
  });
  return { claim: () => claim.mutate(), claiming: claim.isPending };
}
