import { describe, expect, it } from "vitest";
import { bannerLabel, storeBadges } from "./store-badges";

const game = { owned: false, is_free: false, price_kopecks: 49_900, multiplayer: false };

describe("store badges and banner label", () => {
  it.each([
    ["owned: no price", { owned: true }, [{ label: "В библиотеке", variant: "green" }], "Открыть"],
    ["owned free game still opens", { owned: true, is_free: true }, [{ label: "В библиотеке", variant: "green" }], "Открыть"],
    ["free, not owned", { is_free: true }, [{ label: "Бесплатно", variant: "accent" }], "Играть бесплатно"],
    ["priced", {}, [{ label: "499 ₽", variant: "accent" }], "Подробнее"],
    ["no price yet", { price_kopecks: null }, [{ label: "Скоро", variant: "accent" }], "Подробнее"],
    [
      "multiplayer adds the online badge",
      { owned: true, multiplayer: true },
      [{ label: "В библиотеке", variant: "green" }, { label: " Онлайн", variant: "cyan", users: true }],
      "Открыть",
    ],
  ] as const)("%s", (_case, over, badges, label) => {
    const g = { ...game, ...over };
    expect(storeBadges(g)).toEqual(badges);
    expect(bannerLabel(g)).toBe(label);
  });
});
