import { describe, expect, it } from "vitest";
import type { Branch } from "../../api/types";
import type { InstalledGame } from "../../stores/games-records";
import { branchLabel, infoColumn, mainControl, resolveBranch, type ControlInput } from "./main-control";

function installedAs(branch: string, version: string): InstalledGame {
  return { slug: "g", branch, version, build_id: "b-" + version, dir: "/g", complete: true, size: 2048 };
}

function branch(name: string, version?: string, size = 10): Branch {
  return { name, build: version ? { version, size, changelog: null, published_at: "2024-03-05T10:00:00Z" } : null };
}

const stable = branch("stable", "1.2", 1_572_864);
const beta = branch("beta", "2.0-beta");
const empty = branch("nightly");

describe("resolveBranch", () => {
  it.each([
    ["saved choice wins", [stable, beta], "beta", installedAs("stable", "1.2"), "beta", true],
    ["installed branch without a saved choice", [stable, beta], undefined, installedAs("beta", "2.0-beta"), "beta", false],
    ["stable without either", [beta, stable], undefined, undefined, "stable", false],
    ["a saved branch the game no longer has falls back to the first", [beta, stable], "gone", undefined, "beta", false],
    ["an empty saved choice counts as none", [stable, beta], "", installedAs("beta", "2.0-beta"), "beta", false],
    ["same branch, other version", [stable], undefined, installedAs("stable", "1.1"), "stable", true],
    ["installed from a branch the game no longer lists", [stable], undefined, installedAs("old", "1.2"), "stable", true],
    ["a branch without a build needs no update", [empty], undefined, installedAs("nightly", "0.1"), "nightly", false],
    ["not installed needs no update", [stable], undefined, undefined, "stable", false],
  ] as const)("%s", (_case, branches, saved, installed, name, update) => {
    const r = resolveBranch([...branches], saved, installed);
    expect(r.name).toBe(name);
    expect(r.updateNeeded).toBe(update);
  });

  it("keeps the chosen name and no build when the game has no branches", () => {
    expect(resolveBranch([], "beta", undefined)).toEqual({ name: "beta", branch: undefined, build: null, updateNeeded: false });
  });
});

describe("mainControl", () => {
  const base: ControlInput = {
    owned: true,
    isFree: false,
    busy: undefined,
    installed: false,
    running: false,
    build: stable.build,
    updateNeeded: false,
    claiming: false,
  };
  const installed = { ...base, installed: true };

  it.each<[string, Partial<ControlInput>, string, string, string, boolean, boolean]>([
    ["1 install under way", { busy: "install", installed: true, updateNeeded: true }, "progress", "", "default", false, false],
    ["1 verification under way", { ...installed, busy: "verify" }, "progress", "", "default", false, false],
    ["2 update before running", { ...installed, updateNeeded: true, running: true }, "update", "Обновить до \u20681.2\u2069", "primary", false, false],
    ["3 running", { ...installed, running: true }, "running", "Игра запущена", "green", true, false],
    ["4 play", installed, "play", "Играть", "green", false, false],
    ["4 play while launching", { ...installed, busy: "launch" }, "play", "Играть", "green", false, true],
    ["5 install with size", {}, "install", "Установить · 1.5 МБ", "cyan", false, false],
    ["6 no build", { build: null, installed: true }, "soon", "Скоро", "default", true, false],
    ["7 free, not owned", { owned: false, isFree: true, busy: "install" }, "claim", "Добавить в библиотеку", "primary", false, false],
    ["7 claiming", { owned: false, isFree: true, claiming: true }, "claim", "Добавить в библиотеку", "primary", false, true],
    ["paid and not owned: nothing", { owned: false }, "none", "", "default", false, false],
  ])("row %s", (_row, over, kind, label, variant, disabled, loading) => {
    expect(mainControl({ ...base, ...over })).toEqual({ kind, label, variant, disabled, loading });
  });
});

describe("infoColumn", () => {
  it.each([
    ["owned and installed", { owned: true, is_free: false, price_kopecks: 100 }, installedAs("stable", "1.1"), stable.build, { kind: "installed", caption: "Установлено", value: "\u20681.1\u2069 · 2.0 КБ" }],
    ["owned with a build", { owned: true, is_free: false, price_kopecks: 100 }, undefined, stable.build, { kind: "version", caption: "Версия", value: "\u20681.2\u2069" }],
    ["owned without a build", { owned: true, is_free: false, price_kopecks: 100 }, undefined, null, null],
    ["not owned, priced", { owned: false, is_free: false, price_kopecks: 49_900 }, undefined, stable.build, { kind: "price", value: "499 ₽" }],
    ["not owned, free", { owned: false, is_free: true, price_kopecks: 49_900 }, undefined, null, { kind: "price", value: "Бесплатно" }],
    ["not owned, no price", { owned: false, is_free: false, price_kopecks: null }, undefined, null, { kind: "price", value: "Скоро" }],
  ] as const)("%s", (_case, game, inst, build, expected) => {
    expect(infoColumn(game, inst, build)).toEqual(expected);
  });
});

describe("branchLabel", () => {
  it.each([
    // The service's names and versions are isolated from the words around them.
    [stable, "Стабильная (\u20681.2\u2069)"],
    [beta, "\u2068beta\u2069 (\u20682.0-beta\u2069)"],
    [empty, "\u2068nightly\u2069"],
    [branch("stable"), "Стабильная"],
  ])("%j", (branch, label) => {
    expect(branchLabel(branch)).toBe(label);
  });
});
