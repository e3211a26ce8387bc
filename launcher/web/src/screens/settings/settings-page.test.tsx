// The settings page's calls to the shell and the host, against a scripted
// host (jsdom; the browser and real-program tests drive the whole page).
import { host, pending, rejectWith, type Pending } from "../../test/scripted-host";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { previewDefaultSettings } from "../../bridge/preview";
import { useAuthStore } from "../../stores/auth";
import { useHostStore, type LauncherSettings } from "../../stores/host";
import { useGamesStore } from "../../stores/games";
import { shownToasts } from "../../test/toast-recorder";
import { SettingsPage } from "./settings-page";

vi.mock("../../ui/toasts", async (real) => (await import("../../test/toast-recorder")).recording(await real()));

const settings = {
  ...previewDefaultSettings(),
  api_url: "http://127.0.0.1:9",
  effective_library_dir: "/home/player/.local/share/quarvel/games",
} as unknown as LauncherSettings;

function show() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <SettingsPage />
    </QueryClientProvider>,
  );
}

// A switch by its label. (A query by role and name computes the name of
// every check box on the page through jsdom's style engine: seconds per
// query on a busy machine.)
const switchLabelled = (label: RegExp) => screen.getByLabelText<HTMLInputElement>(label);
const commands = () => host.calls.map((c) => c.command);

beforeEach(() => {
  host.reset();
  shownToasts.length = 0;
  host.on("app_info", () => ({ version: "1.0.0", os: "linux", arch: "x86_64", pinned_key: true }));
  useHostStore.setState({ settings: { ...settings } });
  useAuthStore.setState({ user: null });
  useGamesStore.setState(useGamesStore.getInitialState(), true);
});

afterEach(cleanup);

describe("start with the system", () => {
  it("keeps showing off when turning it on fails, and on once the shell says so", async () => {
    const user = userEvent.setup();
    host.on("autostart.is_enabled", () => false, () => false, () => true);
    host.on("autostart.enable", rejectWith("no configuration folder for the autostart entry"), () => null);
    show();
    const autostart = switchLabelled(/Запускать вместе с системой/);
    await waitFor(() => expect(host.called("autostart.is_enabled")).toHaveLength(1));
    expect(autostart.checked).toBe(false);

    await user.click(autostart);
    await waitFor(() => expect(host.called("autostart.is_enabled")).toHaveLength(2));
    expect(autostart.checked).toBe(false);

    await user.click(autostart);
    await waitFor(() => expect(autostart.checked).toBe(true));
    expect(commands().filter((c) => c.startsWith("autostart."))).toEqual([
      "autostart.is_enabled",
      "autostart.enable",
      "autostart.is_enabled",
      "autostart.enable",
      "autostart.is_enabled",
    ]);
    expect(shownToasts).toEqual([]);
  });
});

describe("library folder", () => {
  it("saves a chosen folder, reloads the installed games, then says so", async () => {
    const user = userEvent.setup();
    const dialog = pending<string | null>();
    host.on("dialog.open", () => dialog.promise);
    show();
    await user.click(screen.getByRole("button", { name: "Изменить" }));
    expect(host.called("dialog.open")[0].args).toEqual({ directory: true, title: "Папка для игр" });
    const before = host.called("installed_games").length;
    dialog.resolve("/mnt/games");

    await waitFor(() => expect(shownToasts).toEqual([{ kind: "success", title: "Папка изменена", body: "Новые игры будут устанавливаться сюда" }]));
    expect(host.called("save_settings").map((c) => (c.args.settings as LauncherSettings).library_dir)).toEqual(["/mnt/games"]);
    expect(host.called("installed_games").length).toBe(before + 1);
    expect(commands().indexOf("save_settings")).toBeLessThan(commands().lastIndexOf("installed_games"));
    expect(screen.getByDisplayValue("/mnt/games")).toBeTruthy();
  });

  it.each([
    ["cancelled", () => null],
    ["failing", rejectWith("dialog failed")],
  ])("a %s dialog changes nothing", async (_case, answer) => {
    const user = userEvent.setup();
    host.on("dialog.open", answer, () => "/mnt/games");
    show();
    const change = screen.getByRole("button", { name: "Изменить" });
    await user.click(change);
    await waitFor(() => expect(host.called("dialog.open")).toHaveLength(1));
    expect(screen.getByDisplayValue("/home/player/.local/share/quarvel/games")).toBeTruthy();
    // A folder chosen next is the sentinel: whatever the first answer
    // brought about would have come before its message.
    await user.click(change);
    await waitFor(() => expect(shownToasts).not.toEqual([]));
    expect(shownToasts).toEqual([{ kind: "success", title: "Папка изменена", body: "Новые игры будут устанавливаться сюда" }]);
    expect(host.called("save_settings").map((c) => (c.args.settings as LauncherSettings).library_dir)).toEqual(["/mnt/games"]);
    expect(host.called("installed_games")).toHaveLength(1);
  });
});

describe("saving", () => {
  it("runs quick changes one after another, so none writes over another", async () => {
    const user = userEvent.setup();
    const first = pending<null>();
    host.on("save_settings", () => first.promise, () => null);
    show();
    await user.click(switchLabelled(/Запускать свёрнутым/));
    await user.click(switchLabelled(/Уведомления/));
    await waitFor(() => expect(host.called("save_settings")).toHaveLength(1));
    first.resolve(null);
    await waitFor(() => expect(host.called("save_settings")).toHaveLength(2));
    expect(host.called("save_settings")[1].args.settings).toMatchObject({ start_minimized: true, notifications: false });
    await waitFor(() => expect(useHostStore.getState().settings).toMatchObject({ start_minimized: true, notifications: false }));
  });
});

describe("number fields", () => {
  // Every save waits until the test answers it, as the host's do while it
  // writes the settings file. Saves left waiting are answered after the
  // test, so that the page's queue of saves never stays blocked.
  let held: Pending<null>[] = [];
  let answered = 0;
  beforeEach(() => {
    held = [];
    answered = 0;
    host.on("save_settings", () => {
      const answer = pending<null>();
      held.push(answer);
      return answer.promise;
    });
  });
  afterEach(() => held.forEach((answer) => answer.resolve(null)));

  // Lets the held saves through, one after another as the page makes them,
  // until `done` holds.
  const answerSaves = (done: () => void) =>
    waitFor(() => {
      while (answered < held.length) held[answered++].resolve(null);
      done();
    });

  const saved = (key: keyof LauncherSettings) => host.called("save_settings").map((c) => (c.args.settings as LauncherSettings)[key]);
  const stored = () => useHostStore.getState().settings!;
  // The page's two number fields, found once: every query by role and name
  // runs jsdom's style engine over the page.
  function showFields() {
    show();
    return {
      downloads: screen.getByRole<HTMLInputElement>("spinbutton", { name: /Потоков загрузки/ }),
      speed: screen.getByRole<HTMLInputElement>("spinbutton", { name: /Ограничение скорости/ }),
    };
  }

  it("keep the typed text while saves are held, save each parsed value, and show the stored one on blur", async () => {
    const user = userEvent.setup();
    const { downloads, speed } = showFields();
    await user.clear(downloads);
    await user.type(downloads, "12");
    expect(downloads.value).toBe("12");
    expect(held).toHaveLength(1);

    await answerSaves(() => expect(stored().concurrency).toBe(12));
    expect(saved("concurrency")).toEqual([6, 1, 12]);
    expect(downloads.value).toBe("12");

    // Text that the stored value reads differently stays until the field is left.
    await user.type(speed, "02");
    expect(speed.value).toBe("02");
    await answerSaves(() => expect(stored().max_mbps).toBe(2));
    expect(saved("max_mbps").slice(3)).toEqual([0, 2]);
    expect(speed.value).toBe("02");
    await user.tab();
    expect(speed.value).toBe("2");
  });

  it("show the stored value again when the latest save is refused, not when an earlier one is", async () => {
    const user = userEvent.setup();
    const { downloads } = showFields();
    await user.clear(downloads);
    await user.type(downloads, "2.5");
    // The first save ("" saves 6) is refused while the later ones wait behind it.
    held[answered++].reject("bad settings");
    await waitFor(() => expect(held).toHaveLength(2));
    expect(downloads.value).toBe("2.5");
    held[answered++].resolve(null);
    await waitFor(() => expect(held).toHaveLength(3));
    expect(saved("concurrency")).toEqual([6, 2, 2.5]);
    expect(downloads.value).toBe("2.5");

    held[answered++].reject("concurrency must be a whole number");
    await waitFor(() => expect(downloads.value).toBe("2"));
    expect(document.activeElement).toBe(downloads);
    expect(stored().concurrency).toBe(2);
    expect(shownToasts).toEqual([]);
  });
});
