// The badges of a game in the store, and the label of the banner's button.
import type { GameSummary } from "../../api/types";
import { formatPrice } from "../../format/format";

type StoreGame = Pick<GameSummary, "owned" | "is_free" | "price_kopecks" | "multiplayer">;

export interface StoreBadge {
  label: string;
  variant: "green" | "accent" | "cyan";
  // Multiplayer badges carry a users icon before their label.
  users?: boolean;
}

export function storeBadges(game: StoreGame): StoreBadge[] {
  const badges: StoreBadge[] = [
    game.owned
      ? { label: "В библиотеке", variant: "green" }
      : { label: formatPrice(game.price_kopecks, game.is_free), variant: "accent" },
  ];
  if (game.multiplayer) badges.push({ label: " Онлайн", variant: "cyan", users: true });
  return badges;
}

export function bannerLabel(game: Pick<StoreGame, "owned" | "is_free">): string {
  if (game.owned) return "Открыть";
  return game.is_free ? "Играть бесплатно" : "Подробнее";
}
