import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isLauncherError, launcherErrorText, malformedReply, type LauncherError } from "./errors";
import { hostCommandCases } from "./host-command-cases";
import { hostCommandNames, shellCommandNames } from "./host-commands";
import { previewDefaultSettings } from "./preview";

type BridgeModule = typeof import("./bridge");

// The bridge decides once, at load, whether it runs inside the launcher,
// so each setting gets a fresh copy of the module.
async function loadBridge(): Promise<BridgeModule> {
  vi.resetModules();
  return import("./bridge");
}

describe("launcherErrorText", () => {
  const GIB = 1_073_741_824;
  it.each<[LauncherError, string]>([
    [{ kind: "cancelled" }, "Установка отменена"],
    [{ kind: "no_space", needed: 5 * GIB, available: GIB }, "Недостаточно места: нужно 5.0 ГБ, свободно 1.0 ГБ"],
    [{ kind: "no_space", needed: 12.5 * GIB, available: 0 }, "Недостаточно места: нужно 12.5 ГБ, свободно 0.0 ГБ"],
    [{ kind: "link_expired" }, "Ссылка на файлы устарела, попробуйте ещё раз"],
    [{ kind: "signature", message: "bad signature: x" }, "Подпись сборки не прошла проверку: bad signature: x"],
    [{ kind: "files_changed", files: ["a"] }, "Файлы игры изменены или повреждены \u2014 нужна проверка"],
    [{ kind: "already_running" }, "Игра уже запущена"],
    [{ kind: "not_installed" }, "Игра не установлена"],
    [{ kind: "other", message: "Установка уже идёт" }, "Установка уже идёт"],
  ])("%j", (error, text) => {
    expect(launcherErrorText(error)).toBe(text);
  });

  it("has no text for an unknown kind", () => {
    expect(launcherErrorText({ kind: "weird" } as unknown as LauncherError)).toBeUndefined();
  });
});

describe("isLauncherError", () => {
  class ApiError extends Error {
    status = 500;
  }
  it.each<[unknown, boolean]>([
    [null, false],
    ["text", false],
    [new ApiError("boom"), false],
    [{ kind: "cancelled" }, true],
  ])("%j → %s", (value, expected) => {
    expect(isLauncherError(value)).toBe(expected);
  });
});

describe("browser preview", () => {
  let b: BridgeModule;
  beforeEach(async () => {
    localStorage.clear();
    delete window.__QUARVEL_INTERNALS__;
    b = await loadBridge();
  });

  it("is not in the app and never delivers events", async () => {
    expect(b.inApp).toBe(false);
    const handler = vi.fn();
    const stop = await b.listenEvent("deep-link", handler);
    stop();
    expect(handler).not.toHaveBeenCalled();
  });

  it("answers settings with defaults, then exactly what was saved", async () => {
    const defaults = await b.bridge.getSettings();
    expect(defaults).toMatchObject({
      api_url: "http://127.0.0.1:8000",
      library_dir: null,
      effective_library_dir: "C:\\Users\\Player\\AppData\\Local\\Quarvel\\games",
      concurrency: 6,
      max_mbps: null,
      close_to_tray: true,
      start_minimized: false,
      starfield: true,
      discord_rpc: true,
      notifications: true,
      branches: {},
    });
    // Saved without the effective folder, and answered so: no defaults merged in.
    const { effective_library_dir: _, ...saved } = { ...previewDefaultSettings(), concurrency: 2 };
    await b.bridge.saveSettings(saved);
    expect(await b.bridge.getSettings()).toEqual(saved);
    localStorage.setItem("qv-settings", "{broken");
    await expect(b.bridge.getSettings()).rejects.toBeInstanceOf(SyntaxError);
    // A stored record that is not a settings record fails as a bad host answer does.
    localStorage.setItem("qv-settings", JSON.stringify({ concurrency: 2 }));
    await expect(b.bridge.getSettings()).rejects.toEqual(malformedReply("get_settings"));
  });

  it("keeps secrets in memory only, honours an old stored one, forgets on reload", async () => {
    await b.bridge.secretSet("refresh_token", "abc");
    expect(await b.bridge.secretGet("refresh_token")).toBe("abc");
    expect(Object.keys(localStorage).filter((k) => k.startsWith("qv-secret-"))).toEqual([]);
    await b.bridge.secretDelete("refresh_token");
    expect(await b.bridge.secretGet("refresh_token")).toBeNull();

    localStorage.setItem("qv-secret-old", "legacy");
    expect(await b.bridge.secretGet("old")).toBe("legacy");
    await b.bridge.secretDelete("old");
    expect(localStorage.getItem("qv-secret-old")).toBeNull();

    await b.bridge.secretSet("k", "v");
    const reloaded = await loadBridge();
    expect(await reloaded.bridge.secretGet("k")).toBeNull();
  });

  it("answers the fixed identity and empty lists", async () => {
    expect(await b.bridge.deviceId()).toBe("dev-browserpreview000000000000000");
    expect(await b.bridge.appInfo()).toEqual({ version: "1.0.0-preview", os: "browser", arch: "", pinned_key: false });
    expect(await b.bridge.installed()).toEqual([]);
    expect(await b.bridge.running()).toEqual([]);
  });

  const previewOnly = ["install_game", "cancel_install", "uninstall_game", "launch_game", "open_game_dir", "discord_activity"];
  it.each(hostCommandCases.filter((c) => previewOnly.includes(c.command)))("refuses $command", async ({ call }) => {
    await expect(call(b)).rejects.toEqual({ kind: "other", message: "Доступно только в приложении Quarvel" });
  });
});

describe("inside the launcher", () => {
  const invoke = vi.fn();
  const listen = vi.fn();
  const unlisten = vi.fn();
  let b: BridgeModule;

  beforeEach(async () => {
    invoke.mockReset().mockResolvedValue(null);
    listen.mockReset().mockResolvedValue(7);
    unlisten.mockReset().mockResolvedValue(null);
    window.__QUARVEL_INTERNALS__ = { invoke, listen, unlisten };
    b = await loadBridge();
  });
  afterEach(() => {
    delete window.__QUARVEL_INTERNALS__;
  });

  it("has a case for every command of the table", () => {
    expect(new Set(hostCommandCases.map((c) => c.command))).toEqual(new Set([...hostCommandNames, ...shellCommandNames]));
  });

  it.each(hostCommandCases)("$name sends its keys and passes a reply of its form on", async ({ call, command, args, reply }) => {
    invoke.mockResolvedValue(reply);
    const answer = await call(b);
    expect(invoke).toHaveBeenCalledWith(command, args);
    if (command !== "opener.open_url") expect(answer).toEqual(reply);
  });

  it.each(hostCommandCases)("$name fails on a reply of another form", async ({ call, command, malformed }) => {
    invoke.mockResolvedValue(malformed);
    await expect(call(b)).rejects.toEqual(malformedReply(command));
  });

  it("passes the host's rejection through untouched", async () => {
    const error = { kind: "files_changed", files: ["bin/game"] };
    invoke.mockRejectedValue(error);
    await expect(b.bridge.uninstall("g")).rejects.toBe(error);
  });

  it("subscribes and unsubscribes through the shell", async () => {
    const handler = vi.fn();
    const stop = await b.listenEvent("game-state", handler);
    expect(listen).toHaveBeenCalledWith("game-state", handler);
    stop();
    expect(unlisten).toHaveBeenCalledWith(7);
  });

  it("passes the shell's refusal of a subscription on", async () => {
    listen.mockRejectedValue("Command event.listen not allowed by ACL");
    await expect(b.listenEvent("deep-link", vi.fn())).rejects.toBe("Command event.listen not allowed by ACL");
  });

  // The opener's scope takes the parsed form only: a capital scheme or
  // blanks around the address would be refused there, and nothing happen.
  it.each([
    ["https://example.com/", "https://example.com/"],
    ["HTTPS://Example.COM/Events/1", "https://example.com/Events/1"],
    ["  https://example.com/a b  ", "https://example.com/a%20b"],
    ["\thttp://example.com", "http://example.com/"],
    ["mailto:help@example.com", "mailto:help@example.com"],
  ])("opens %j through the shell's opener as %j", async (text, url) => {
    await b.openExternal(text);
    expect(invoke).toHaveBeenCalledWith("opener.open_url", { url });
  });

  it("rejects a text that is no address without calling the opener", async () => {
    await expect(b.openExternal("not an address")).rejects.toBeInstanceOf(TypeError);
    expect(invoke).not.toHaveBeenCalled();
  });
});
