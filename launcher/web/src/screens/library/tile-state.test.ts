import { describe, expect, it } from "vitest";
import type { InstalledGame } from "../../stores/games-records";
import { tileState } from "./tile-state";

const entry = {
  branches: [
    { name: "stable", build: { version: "1.2" } },
    { name: "beta", build: { version: "2.0" } },
    { name: "empty", build: null },
  ],
};

function inst(branch: string, version: string): InstalledGame {
  return { slug: "g", branch, version, build_id: "x", dir: "/g", complete: true, size: 157_286_400 };
}

describe("tileState", () => {
  it.each([
    ["not installed", undefined, false, "Не установлена", null],
    ["installed and current", inst("stable", "1.2"), false, "\u20681.2\u2069 · 150 МБ", { label: "Установлена", variant: "green" }],
    ["installed from beta and current", inst("beta", "2.0"), false, "\u20682.0\u2069 · 150 МБ", { label: "Установлена", variant: "green" }],
    ["newer build on its branch", inst("stable", "1.1"), false, "\u20681.1\u2069 · 150 МБ", { label: "Обновление", variant: "accent" }],
    ["running with a newer build shows only running", inst("stable", "1.1"), true, "\u20681.1\u2069 · 150 МБ", { label: "Запущена", variant: "cyan" }],
    ["branch no longer listed", inst("gone", "0.9"), false, "\u20680.9\u2069 · 150 МБ", { label: "Установлена", variant: "green" }],
    ["branch without a build", inst("empty", "0.9"), false, "\u20680.9\u2069 · 150 МБ", { label: "Установлена", variant: "green" }],
  ] as const)("%s", (_case, installed, running, subtitle, badge) => {
    expect(tileState(entry, installed, running)).toEqual({ subtitle, badge });
  });
});
