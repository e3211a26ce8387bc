// The game page's parts that follow from the record alone, rendered with
// the host's stand-in and a scripted service (jsdom; the browser tests drive
// the whole page).
import { host } from "../../test/scripted-host";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "../../api/client";
import { json, recordingFetch, type Answer } from "../../api/test-fetch";
import type { Branch, Game } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { useHostStore } from "../../stores/host";
import { useGamesStore, type Busy } from "../../stores/games";
import { GameBody } from "./game-body";
import { GameHero } from "./game-hero";
import { untilHolds } from "../../test/waits";
import { shownToasts, type Shown } from "../../test/toast-recorder";

vi.mock("../../ui/toasts", async (real) => (await import("../../test/toast-recorder")).recording(await real()));

function game(over: Partial<Game> = {}): Game {
  return {
    slug: "orbit",
    title: "Орбита",
    tagline: null,
    cover_url: null,
    hero_url: null,
    owned: true,
    is_free: false,
    price_kopecks: 100,
    multiplayer: false,
    tags: [],
    tester: false,
    description: null,
    screenshots: [],
    achievements: [],
    branches: [],
    ...over,
  };
}

const build = (version: string): Branch["build"] => ({ version, size: 2048, changelog: "- новое", published_at: "2024-03-05T10:00:00Z" });
const installed = { slug: "orbit", branch: "stable", version: "1.0", build_id: "b", dir: "/g", complete: true, size: 1 };

function show(node: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return { client, ...render(<QueryClientProvider client={client}>{node}</QueryClientProvider>) };
}

beforeEach(() => {
  host.reset();
  vi.stubGlobal("fetch", recordingFetch(json(200, [])).fetch);
  useAuthStore.setState({
    api: new ApiClient({ baseUrl: "http://127.0.0.1:9", client: "launcher", getToken: () => null, refresh: async () => null }),
  });
  useHostStore.setState({ settings: null });
  useGamesStore.setState(useGamesStore.getInitialState(), true);
  shownToasts.length = 0;
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("game body", () => {
  it("shows 0/0 achievements and only the mode without a stable branch", () => {
    show(<GameBody game={game({ branches: [{ name: "beta", build: build("2.0") }] })} />);
    expect(screen.getByText("0/0")).toBeTruthy();
    expect(screen.getByText("У этой игры пока нет достижений.")).toBeTruthy();
    expect(document.querySelector(".progress")).toBeNull();
    expect(screen.getByText("Режим")).toBeTruthy();
    expect(screen.queryByText("Размер")).toBeNull();
    expect(screen.queryByText(/^Что нового/)).toBeNull();
    expect(screen.getByText("Описание появится позже.")).toBeTruthy();
  });

  it("shows the stable build's changelog and details whatever branch is chosen", () => {
    useHostStore.setState({ settings: { branches: { orbit: "beta" } } as never });
    show(<GameBody game={game({ multiplayer: true, branches: [{ name: "stable", build: build("1.2") }, { name: "beta", build: build("2.0") }] })} />);
    expect(screen.getByRole("heading", { name: "Что нового в 1.2" })).toBeTruthy();
    expect(screen.getByText("2.0 КБ")).toBeTruthy();
    expect(screen.getByText("Одиночная + онлайн")).toBeTruthy();
  });
});

describe("game hero and action bar", () => {
  it("draws the picture as an element, never as style text", () => {
    const hostile = 'x") ; background: url("http://127.0.0.1:9/steal';
    show(<GameHero game={game({ hero_url: hostile, cover_url: "cover.png" })} />);
    const picture = document.querySelector(".game-hero > img");
    expect(picture?.getAttribute("src")).toBe(hostile);
    const styles = [...document.querySelectorAll("[style]")].map((e) => e.getAttribute("style")).join();
    expect(styles).not.toContain("steal");
  });

  it.each<[string, Busy | undefined, boolean, boolean, boolean]>([
    ["idle", undefined, false, true, false],
    ["running", undefined, true, true, true],
    ["launching", "launch", false, false, true],
  ])("tools and selector while %s", (_case, busy, running, toolsShown, disabled) => {
    useGamesStore.setState({
      installed: new Map([["orbit", installed]]),
      busy: new Map([["orbit", busy]]),
      running: new Map([["orbit", running]]),
    });
    show(<GameHero game={game({ branches: [{ name: "stable", build: build("1.0") }, { name: "beta", build: null }] })} />);
    const bar = document.querySelector(".action-bar") as HTMLElement;
    expect(within(bar).getByLabelText<HTMLSelectElement>("Ветка").disabled).toBe(disabled);
    expect(within(bar).queryByRole("button", { name: "Открыть папку" }) !== null).toBe(toolsShown);
    if (toolsShown) {
      expect(within(bar).getByRole<HTMLButtonElement>("button", { name: "Проверить файлы" }).disabled).toBe(running);
      expect(within(bar).getByRole<HTMLButtonElement>("button", { name: "Удалить" }).disabled).toBe(running);
      expect(within(bar).getByRole<HTMLButtonElement>("button", { name: "Открыть папку" }).disabled).toBe(false);
    }
  });

  it("shows the first tags and the rest in steps, down to the last, the focus on the first tag each step shows; every branch is an option", async () => {
    const user = userEvent.setup();
    const tags = Array.from({ length: 250 }, (_, i) => "тег " + i);
    const branches = Array.from({ length: 150 }, (_, i) => ({ name: "ветка-" + i, build: build("1." + i) }));
    show(<GameHero game={game({ tags, branches })} />);
    const shown = () => document.querySelectorAll(".game-hero .badge").length;
    expect(shown()).toBe(30);
    // By the keyboard: Enter on the button, then Tab goes on from the tag.
    screen.getByRole("button", { name: "Показать ещё (220)" }).focus();
    await user.keyboard("{Enter}");
    expect(shown()).toBe(130);
    expect(document.activeElement?.textContent).toBe("тег 30");
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Показать ещё (120)" }));
    await user.click(screen.getByRole("button", { name: "Показать ещё (120)" }));
    expect(document.activeElement?.textContent).toBe("тег 130");
    // The last step takes the button away; the focus is on its first tag.
    await user.click(screen.getByRole("button", { name: "Показать ещё (20)" }));
    expect(shown()).toBe(250);
    expect(document.activeElement?.textContent).toBe("тег 230");
    expect(screen.getByText("тег 249")).toBeDefined();
    expect(screen.queryByRole("button", { name: /^Показать ещё/ })).toBeNull();
    expect(within(screen.getByLabelText("Ветка")).getAllByRole("option")).toHaveLength(150);
  });

  it("shows an install's progress at this run's speed, not the host's figure that counts the kept bytes", () => {
    // A resumed install: 142 of 256 MiB kept from an earlier run, 172 MiB
    // done now. The page measured 1 MiB/s for this run; the host reports
    // 6 MiB/s with the kept bytes folded in.
    const MIB = 1_048_576;
    useGamesStore.setState({
      busy: new Map([["orbit", "install"]]),
      progress: new Map([
        [
          "orbit",
          { phase: "downloading", checked_files: 9, total_files: 9, downloaded_bytes: 172 * MIB, download_total_bytes: 256 * MIB, bytes_per_sec: 6 * MIB },
        ],
      ]),
      runs: new Map([["orbit", { fromBytes: 142 * MIB, fromAt: 0, speed: MIB }]]),
    });
    show(<GameHero game={game({ branches: [{ name: "stable", build: build("1.0") }] })} />);
    const bar = document.querySelector(".action-bar") as HTMLElement;
    expect(within(bar).getByText("Загрузка 172 МБ из 256 МБ")).toBeTruthy();
    expect(within(bar).getByText("1.0 МБ/с · ~2 мин")).toBeTruthy();
  });

  it("offers no selector for one branch and still the tools for a game without a build", () => {
    useGamesStore.setState({ installed: new Map([["orbit", installed]]) });
    show(<GameHero game={game({ branches: [] })} />);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Скоро" }).disabled).toBe(true);
    expect(screen.queryByLabelText("Ветка")).toBeNull();
    expect(screen.getByRole("button", { name: "Открыть папку" })).toBeTruthy();
  });
});

describe("adding a free game", () => {
  it.each<[string, Answer, Shown]>([
    ["adds it", new Response(null, { status: 204 }), { kind: "success", title: "Добавлено в библиотеку", body: "Орбита" }],
    [
      "reports a refusal",
      json(409, { error: "already_owned", message: "Игра уже в библиотеке" }),
      { kind: "error", title: "Не удалось добавить", body: "Игра уже в библиотеке" },
    ],
    [
      "reports an unreachable service",
      new TypeError("fetch failed"),
      { kind: "error", title: "Не удалось добавить", body: "Нет соединения с сервером. Проверьте интернет." },
    ],
  ])("%s with one toast", async (_case, answer, shown) => {
    const service = recordingFetch((request) => {
      if (request.method !== "POST") return json(200, []);
      if (answer instanceof Error) throw answer;
      return typeof answer === "function" ? answer(request) : answer;
    });
    vi.stubGlobal("fetch", service.fetch);
    const { client } = show(<GameHero game={game({ owned: false, is_free: true, price_kopecks: 0, branches: [{ name: "stable", build: build("1.0") }] })} />);
    fireEvent.click(screen.getByRole("button", { name: "Добавить в библиотеку" }));
    // A claim's outcome is reported before the claim counts as settled.
    const settled = () => client.getMutationCache().getAll().map((m) => m.state.status);
    await vi.waitFor(() => expect(settled()).toEqual([shown.kind === "error" ? "error" : "success"]), untilHolds);
    expect(shownToasts).toEqual([shown]);
    expect(service.calls.filter((c) => c.method === "POST").map((c) => c.url)).toEqual(["http://127.0.0.1:9/v1/games/orbit/claim"]);
  });
});
