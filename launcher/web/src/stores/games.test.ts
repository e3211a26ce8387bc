// The games store against a scripted host (the native host cannot run in
// jsdom; the browser and real-program tests drive the real one) and a
// scripted service behind the real API client.
import { host, pending, rejectWith, type Script } from "../test/scripted-host";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClient, NETWORK_MESSAGE } from "../api/client";
import { json, recordingFetch, type Recorded } from "../api/test-fetch";
import { shownToasts, type Shown } from "../test/toast-recorder";
import { useAuthStore } from "./auth";
import { useHostStore } from "./host";
import { attachNativeEvents, useGamesStore, type InstallProgress, type InstalledGame } from "./games";
import { untilHolds } from "../test/waits";
import type { InstallReport } from "../bridge/host-records";

vi.mock("../ui/toasts", async (real) => (await import("../test/toast-recorder")).recording(await real()));

const SERVICE = "http://127.0.0.1:9";
const DEVICE = "dev-0123456789abcdef0123456789abcdef";
const GIB = 1_073_741_824;

type Route = Response | Error | ((request: Recorded) => Response);

// Answers by method and path; a list is a queue whose last answer repeats.
function serve(routes: Record<string, Route | Route[]>) {
  const queues = new Map(Object.entries(routes).map(([key, value]) => [key, Array.isArray(value) ? [...value] : [value]]));
  const service = recordingFetch((request) => {
    const queue = queues.get(request.method + " " + new URL(request.url).pathname);
    if (!queue) return json(404, { error: "not_found", message: "Не найдено" });
    const next = queue.length > 1 ? queue.shift()! : queue[0];
    if (next instanceof Error) throw next;
    return typeof next === "function" ? next(request) : next.clone();
  });
  vi.stubGlobal("fetch", service.fetch);
  const called = (route: string) => service.calls.filter((c) => c.method + " " + new URL(c.url).pathname === route);
  return { calls: service.calls, called };
}

const manifest = (version: string) => ({ game: "orbit", branch: "stable", build_id: "b" + version, version, files: [] });
const MANIFEST = "GET /v1/games/orbit/branches/stable/manifest";
const JWKS = "GET /v1/.well-known/jwks.json";
const LAUNCH = "POST /v1/games/orbit/launch";
const keys = json(200, { keys: [{ kty: "OKP", x: "PUBKEY" }] });
const ticket = json(200, { ticket: "t-1", api_url: "http://game.api" });

const record = (over: Partial<InstalledGame> = {}): InstalledGame => ({
  slug: "orbit",
  branch: "stable",
  version: "1.0",
  build_id: "b1.0",
  dir: "/games/orbit",
  complete: true,
  size: 100,
  ...over,
});

const progress: InstallProgress = {
  phase: "downloading",
  checked_files: 2,
  total_files: 2,
  downloaded_bytes: 5,
  download_total_bytes: 10,
  bytes_per_sec: 1,
};

// What the host answers for an install that found everything in place.
const REPORT: InstallReport = { downloaded_files: 0, downloaded_bytes: 0, removed_files: 0, repaired: [] };

const store = () => useGamesStore.getState();
const installCalls = () => host.called("install_game").map((c) => c.args);

// The subscription lives for the page's life, so the whole file shares it.
const stopped = vi.fn();
beforeAll(() => attachNativeEvents(stopped));

beforeEach(() => {
  stopped.mockClear();
  host.reset();
  shownToasts.length = 0;
  useGamesStore.setState(useGamesStore.getInitialState(), true);
  useHostStore.setState({ deviceId: DEVICE });
  useAuthStore.setState({
    api: new ApiClient({ baseUrl: SERVICE, client: "launcher", getToken: () => "token", refresh: async () => null }),
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("install", () => {
  const ok: Script<"install_game"> = () => ({ ...REPORT, downloaded_files: 1, downloaded_bytes: 5 });

  it.each<[string, boolean, Route, Script<"install_game">, Shown[], boolean]>([
    ["an install", false, json(200, manifest("1.1")), ok, [{ kind: "success", title: "Готово к игре", body: "orbit 1.1" }], true],
    ["a verification", true, json(200, manifest("1.1")), ok, [{ kind: "success", title: "Проверка завершена", body: "orbit 1.1" }], true],
    ["a cancelled install", false, json(200, manifest("1.1")), rejectWith({ kind: "cancelled" }), [], false],
    [
      "a launcher error",
      true,
      json(200, manifest("1.1")),
      rejectWith({ kind: "no_space", needed: 2 * GIB, available: GIB }),
      [{ kind: "error", title: "Не удалось установить", body: "Недостаточно места: нужно 2.0 ГБ, свободно 1.0 ГБ" }],
      false,
    ],
    [
      "a plain text from the host",
      false,
      json(200, manifest("1.1")),
      rejectWith("missing field `files`"),
      [{ kind: "error", title: "Не удалось установить", body: "missing field `files`" }],
      false,
    ],
    ["an unreachable service", false, new TypeError("fetch failed"), ok, [{ kind: "error", title: "Не удалось установить", body: NETWORK_MESSAGE }], false],
    [
      "a refused manifest",
      false,
      json(403, { error: "not_owned", message: "Игра не в библиотеке" }),
      ok,
      [{ kind: "error", title: "Не удалось установить", body: "Игра не в библиотеке" }],
      false,
    ],
  ])("reports %s and ends idle with the lists reloaded", async (_case, verify, answer, hostAnswer, toasts, result) => {
    const service = serve({ [JWKS]: keys, [MANIFEST]: answer });
    host.on("install_game", hostAnswer);
    host.on("installed_games", () => [record()]);
    expect(await store().install("orbit", "stable", { verify })).toBe(result);
    expect(shownToasts).toEqual(toasts);
    expect(store().busy.get("orbit")).toBeUndefined();
    expect(store().progress.has("orbit")).toBe(true);
    expect(store().progress.get("orbit")).toBeUndefined();
    expect(store().installed.get("orbit")).toEqual(record());
    const manifestOk = answer instanceof Response && answer.status === 200;
    expect(installCalls()).toEqual(manifestOk ? [{ manifest: manifest("1.1"), publicKey: "PUBKEY", verify }] : []);
    expect(service.called(MANIFEST)[0].headers.get("Authorization")).toBe("Bearer token");
  });

  it("fetches a fresh manifest once after an expired link", async () => {
    const service = serve({ [JWKS]: keys, [MANIFEST]: [json(200, manifest("1.1")), json(200, manifest("1.2"))] });
    host.on("install_game", rejectWith({ kind: "link_expired" }), () => REPORT);
    expect(await store().install("orbit", "stable")).toBe(true);
    expect(installCalls().map((a) => a.manifest)).toEqual([manifest("1.1"), manifest("1.2")]);
    expect(service.called(MANIFEST)).toHaveLength(2);
    expect(shownToasts).toEqual([{ kind: "success", title: "Готово к игре", body: "orbit 1.2" }]);
  });

  it("reports a second expired link without a third attempt", async () => {
    const service = serve({ [JWKS]: keys, [MANIFEST]: json(200, manifest("1.1")) });
    host.on("install_game", rejectWith({ kind: "link_expired" }));
    expect(await store().install("orbit", "stable")).toBe(false);
    expect(installCalls()).toHaveLength(2);
    expect(service.called(MANIFEST)).toHaveLength(2);
    expect(shownToasts).toEqual([
      { kind: "error", title: "Не удалось установить", body: "Ссылка на файлы устарела, попробуйте ещё раз" },
    ]);
  });

  it("installs without a key while the key set fails or is empty, and keeps a key once it has one", async () => {
    const service = serve({
      [JWKS]: [json(500, {}), json(200, { keys: [] }), keys],
      [MANIFEST]: json(200, manifest("1.1")),
    });
    host.on("install_game", () => REPORT);
    for (let i = 0; i < 4; i++) await store().install("orbit", "stable");
    expect(installCalls().map((a) => a.publicKey)).toEqual([null, null, "PUBKEY", "PUBKEY"]);
    expect(service.called(JWKS)).toHaveLength(3);
    expect(service.called(JWKS)[0].headers.has("Authorization")).toBe(false);
    expect(store().publicKey).toBe("PUBKEY");
  });

  it("refuses a second operation on a busy game and follows the host's progress meanwhile", async () => {
    serve({ [JWKS]: keys, [MANIFEST]: json(200, manifest("1.1")) });
    const answer = pending<InstallReport>();
    host.on("install_game", () => answer.promise);
    const first = store().install("orbit", "stable", { verify: true });
    expect(store().busy.get("orbit")).toBe("verify");
    await vi.waitFor(() => expect(installCalls()).toHaveLength(1), untilHolds);

    // Not awaited while the first runs: a second install that went ahead
    // would wait for the host's answer that the first is waiting for, so the
    // refusal shows at once in the busy state and settles with the first.
    const second = store().install("orbit", "stable");
    expect(store().busy.get("orbit")).toBe("verify");

    host.emit("install-progress", { slug: "orbit", progress });
    expect(store().progress.get("orbit")).toEqual(progress);
    answer.resolve(REPORT);
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    expect(installCalls()).toHaveLength(1);
    expect(store().busy.get("orbit")).toBeUndefined();
    expect(store().progress.get("orbit")).toBeUndefined();
  });
  it("measures this run's speed from the host's records and forgets it when the install ends", async () => {
    serve({ [JWKS]: keys, [MANIFEST]: json(200, manifest("1.1")) });
    const answer = pending<InstallReport>();
    host.on("install_game", () => answer.promise);
    const installing = store().install("orbit", "stable");
    await vi.waitFor(() => expect(installCalls()).toHaveLength(1), untilHolds);

    // The page's clock, read when each record comes: 142 MiB kept from an
    // earlier run, then 4 MiB more in two seconds.
    const MIB = 1_048_576;
    const now = vi.spyOn(performance, "now");
    const at = (ms: number, downloaded: number) => {
      now.mockReturnValue(ms);
      host.emit("install-progress", {
        slug: "orbit",
        progress: { ...progress, downloaded_bytes: downloaded, download_total_bytes: 256 * MIB, bytes_per_sec: 70 * MIB },
      });
    };
    at(1000, 142 * MIB);
    at(3000, 146 * MIB);
    expect(store().runs.get("orbit")).toEqual({ fromBytes: 142 * MIB, fromAt: 1000, speed: 2 * MIB });
    now.mockRestore();

    answer.resolve(REPORT);
    await installing;
    expect(store().runs.has("orbit")).toBe(false);
  });
});

describe("launch", () => {
  const launchBodies = (service: ReturnType<typeof serve>) => service.called(LAUNCH).map((c) => JSON.parse(String(c.body)));
  const verifications = () => installCalls().filter((a) => a.verify === true);

  it("asks for a ticket with the installed build and hands it to the host", async () => {
    const service = serve({ [LAUNCH]: ticket });
    useGamesStore.setState({ installed: new Map([["orbit", record()]]) });
    const answer = pending<null>();
    host.on("launch_game", () => answer.promise);
    const launched = store().launch("orbit", "Орбита", "beta");
    expect(store().busy.get("orbit")).toBe("launch");
    await vi.waitFor(() => expect(host.called("launch_game")).toHaveLength(1), untilHolds);
    answer.resolve(null);
    await launched;
    expect(launchBodies(service)).toEqual([{ branch: "beta", device_id: DEVICE, build_id: "b1.0" }]);
    expect(host.called("launch_game")[0].args).toEqual({
      args: { slug: "orbit", title: "Орбита", ticket: "t-1", api_url: "http://game.api" },
    });
    expect(store().busy.get("orbit")).toBeUndefined();
    expect(shownToasts).toEqual([]);
  });

  it("leaves the build out for a game without an installed record", async () => {
    const service = serve({ [LAUNCH]: ticket });
    host.on("launch_game", () => null);
    await store().launch("orbit", "Орбита", "stable");
    expect(launchBodies(service)).toEqual([{ branch: "stable", device_id: DEVICE }]);
  });

  it("verifies changed files and launches again with a new ticket", async () => {
    const service = serve({ [LAUNCH]: ticket, [JWKS]: keys, [MANIFEST]: json(200, manifest("1.0")) });
    host.on("launch_game", rejectWith({ kind: "files_changed", files: ["bin/game"] }), () => null);
    host.on("install_game", () => REPORT);
    await store().launch("orbit", "Орбита", "stable");
    expect(verifications()).toHaveLength(1);
    expect(service.called(LAUNCH)).toHaveLength(2);
    expect(host.called("launch_game")).toHaveLength(2);
    expect(shownToasts).toEqual([
      { kind: "info", title: "Проверяем файлы игры", body: "Некоторые файлы изменены — восстанавливаем их перед запуском" },
      { kind: "success", title: "Проверка завершена", body: "orbit 1.0" },
    ]);
    expect(store().busy.get("orbit")).toBeUndefined();
  });

  it.each<[string, Script<"install_game">, Shown[]]>([
    ["fails", rejectWith({ kind: "signature", message: "bad signature" }), [
      { kind: "error", title: "Не удалось установить", body: "Подпись сборки не прошла проверку: bad signature" },
    ]],
    ["is cancelled", rejectWith({ kind: "cancelled" }), []],
  ])("does not launch again when the verification %s", async (_case, verification, after) => {
    const service = serve({ [LAUNCH]: ticket, [JWKS]: keys, [MANIFEST]: json(200, manifest("1.0")) });
    host.on("launch_game", rejectWith({ kind: "files_changed", files: [] }));
    host.on("install_game", verification);
    await store().launch("orbit", "Орбита", "stable");
    expect(service.called(LAUNCH)).toHaveLength(1);
    expect(shownToasts.slice(1)).toEqual(after);
    expect(store().busy.get("orbit")).toBeUndefined();
  });

  it("reports files still changed after a good verification instead of verifying again", async () => {
    const service = serve({ [LAUNCH]: ticket, [JWKS]: keys, [MANIFEST]: json(200, manifest("1.0")) });
    host.on("launch_game", rejectWith({ kind: "files_changed", files: ["bin/game"] }));
    // One good verification per press. Every answer here settles without a
    // timer, so a repair that went round again would never let the test's
    // timeout fire and would hang the whole run: a second verification in
    // the same press is refused, which ends such a loop and fails below.
    const oneVerification = () => host.on("install_game", () => REPORT, rejectWith("verified again in the same press"));
    oneVerification();
    await store().launch("orbit", "Орбита", "stable");
    expect(verifications()).toHaveLength(1);
    expect(service.called(LAUNCH)).toHaveLength(2);
    expect(shownToasts.at(-1)).toEqual({
      kind: "error",
      title: "Не удалось запустить",
      body: "Файлы игры изменены или повреждены — нужна проверка",
    });
    expect(store().busy.get("orbit")).toBeUndefined();
    // The next press starts over with one repair of its own.
    oneVerification();
    await store().launch("orbit", "Орбита", "stable");
    expect(verifications()).toHaveLength(2);
  });

  it.each<[string, Route, Script<"launch_game">, Shown]>([
    [
      "an unconfirmed e-mail",
      json(403, { error: "email_not_verified", message: "Подтвердите e-mail" }),
      () => null,
      { kind: "error", title: "Подтвердите почту", body: "Мы отправили письмо со ссылкой. Проверьте почту и попробуйте снова." },
    ],
    ["a refused ticket", json(403, { error: "forbidden", message: "Нет доступа" }), () => null, { kind: "error", title: "Не удалось запустить", body: "Нет доступа" }],
    ["a running game", ticket, rejectWith({ kind: "already_running" }), { kind: "error", title: "Не удалось запустить", body: "Игра уже запущена" }],
  ])("reports %s with one toast", async (_case, answer, hostAnswer, toast) => {
    serve({ [LAUNCH]: answer });
    host.on("launch_game", hostAnswer);
    await store().launch("orbit", "Орбита", "stable");
    expect(shownToasts).toEqual([toast]);
    expect(store().busy.get("orbit")).toBeUndefined();
  });
});

describe("cancel and uninstall", () => {
  it("passes a cancel to the host and reports a failed one", async () => {
    host.on("cancel_install", () => null, rejectWith({ kind: "other", message: "Нет связи с установкой" }));
    await store().cancel("orbit");
    expect(shownToasts).toEqual([]);
    await expect(store().cancel("orbit")).resolves.toBeUndefined();
    expect(host.called("cancel_install").map((c) => c.args)).toEqual([{ slug: "orbit" }, { slug: "orbit" }]);
    expect(shownToasts).toEqual([{ kind: "error", title: "Не удалось отменить", body: "Нет связи с установкой" }]);
  });

  it.each<[string, Script<"uninstall_game">, Shown]>([
    ["removes", () => 3, { kind: "info", title: "Игра удалена", body: undefined }],
    ["reports a refusal", rejectWith({ kind: "already_running" }), { kind: "error", title: "Не удалось удалить", body: "Игра уже запущена" }],
    ["reports a plain failure", rejectWith(new Error("disk gone")), { kind: "error", title: "Не удалось удалить", body: "disk gone" }],
  ])("uninstall %s, then reloads the lists", async (_case, answer, toast) => {
    useGamesStore.setState({ installed: new Map([["orbit", record()]]) });
    host.on("uninstall_game", answer);
    await store().uninstall("orbit");
    expect(shownToasts).toEqual([toast]);
    expect(host.called("installed_games")).toHaveLength(1);
    expect(store().installed.size).toBe(0);
  });
});

describe("refreshInstalled", () => {
  it("replaces both lists, dropping games that an event marked running", async () => {
    host.emit("game-state", { slug: "stale", running: true, exit_code: null, play_seconds: 0 });
    expect(store().running.get("stale")).toBe(true);
    host.on("installed_games", () => [record(), record({ slug: "nova" })]);
    host.on("running_games", () => ["nova"]);
    await store().refreshInstalled();
    expect([...store().installed.keys()]).toEqual(["orbit", "nova"]);
    expect([...store().running.entries()]).toEqual([["nova", true]]);
  });

  it("leaves both lists alone when a host call fails", async () => {
    useGamesStore.setState({ installed: new Map([["orbit", record()]]), running: new Map([["orbit", true]]) });
    host.on("running_games", rejectWith("boom"));
    await expect(store().refreshInstalled()).rejects.toBe("boom");
    expect(store().installed.size).toBe(1);
    expect(store().running.get("orbit")).toBe(true);
  });
});

describe("attachNativeEvents", () => {
  it("subscribes once per page and tells the first callback when a game stops", () => {
    const later = vi.fn();
    attachNativeEvents(later);
    expect(host.listenerCount("install-progress")).toBe(1);
    expect(host.listenerCount("game-state")).toBe(1);

    host.emit("game-state", { slug: "orbit", running: true, exit_code: null, play_seconds: 0 });
    expect(store().running.get("orbit")).toBe(true);
    expect(stopped).not.toHaveBeenCalled();
    host.emit("game-state", { slug: "orbit", running: false, exit_code: 0, play_seconds: 42 });
    expect(store().running.get("orbit")).toBe(false);
    expect(stopped).toHaveBeenCalledTimes(1);
    expect(stopped).toHaveBeenCalledWith("orbit", 42);
    expect(later).not.toHaveBeenCalled();
  });
});
