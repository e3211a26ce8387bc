// Stands in for the native host in the browser: an init script puts the
// host's internals object (window.__QUARVEL_INTERNALS__) into every page
// before the page's own scripts run, so the front end takes itself to be
// inside the launcher. The stand-in answers the host's commands from a
// per-test script (and plain defaults otherwise), records every call and
// lets the test emit the host's events. See e2e/README.md.
import type { Page } from "@playwright/test";
import type { ArgsOf, CommandName, ReplyOf, SentHandler } from "../../src/bridge/host-commands";
import type { LauncherSettings } from "../../src/bridge/host-records";
import type { QuarvelInternals } from "../../src/bridge/internals";

// The host's and the shell's commands, as the page's own table names them.
export type HostCommand = CommandName;

export type HostEvent = "install-progress" | "game-state" | "deep-link";

/** One answer: resolve with a value, reject with a value, or stay pending until `settle`. */
export type Answer<R = unknown> = { resolve: R } | { reject: unknown } | "hold";

export interface HostCall {
  command: string;
  args: Record<string, unknown>;
}

// The settings as the host stores them: the effective folder is worked out on each read.
type StoredSettings = Omit<LauncherSettings, "effective_library_dir">;

export interface StandInInit {
  /** The settings that get_settings answers before any save_settings. */
  settings: StoredSettings;
}

interface PageSide {
  answer(command: string, answers: Answer[]): void;
  settle(command: string, answer: Exclude<Answer, "hold">): boolean;
  held(command: string): number;
  emit(event: string, payload: unknown): number;
  listeners(event: string): number;
  calls(): HostCall[];
}

declare global {
  interface Window {
    __qvHostStandIn?: PageSide;
  }
}

// Runs in the page (serialised by Playwright): it may use nothing from this module.
function installStandIn(init: StandInInit) {
  const STATE_KEY = "qv-host-stand-in";
  const LIBRARY = "C:\\Users\\Player\\AppData\\Local\\Quarvel\\games";
  type Held = { resolve: (value: unknown) => void; reject: (value: unknown) => void };
  // What a real host keeps across page loads (its files and keyring) lives in session storage.
  const state: { calls: HostCall[]; settings: StoredSettings | null; secrets: Record<string, string> } =
    JSON.parse(sessionStorage.getItem(STATE_KEY) ?? "null") ?? { calls: [], settings: null, secrets: {} };
  const save = () => sessionStorage.setItem(STATE_KEY, JSON.stringify(state));
  const copy = (value: unknown) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const script = new Map<string, Answer[]>();
  const held = new Map<string, Held[]>();
  const listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextListener = 1;

  const settings = (): LauncherSettings => {
    const current = { ...init.settings, ...state.settings };
    const dir = current.library_dir;
    return { ...current, effective_library_dir: typeof dir === "string" && dir !== "" ? dir : LIBRARY };
  };

  // What the host answers when the test's script says nothing about a command.
  const fallback: { [K in CommandName]: (args: ArgsOf<K>) => ReplyOf<K> } = {
    app_info: () => ({ version: "0.1.0", os: "windows", arch: "x86_64", pinned_key: true }),
    device_id: () => "dev-0123456789abcdef0123456789abcdef",
    get_settings: () => settings(),
    save_settings: (args) => {
      const { effective_library_dir: _, ...saved } = args.settings;
      state.settings = saved;
      return null;
    },
    secret_get: (args) => state.secrets[args.key] ?? null,
    secret_set: (args) => {
      state.secrets[args.key] = args.value;
      return null;
    },
    secret_delete: (args) => {
      delete state.secrets[args.key];
      return null;
    },
    installed_games: () => [],
    running_games: () => [],
    install_game: () => ({ downloaded_files: 0, downloaded_bytes: 0, removed_files: 0, repaired: [] }),
    cancel_install: () => null,
    uninstall_game: () => 0,
    launch_game: () => null,
    open_game_dir: () => null,
    discord_activity: () => null,
    // The shell's own commands succeed quietly: no folder is picked, no update found.
    "window.minimize": () => null,
    "window.toggle_maximize": () => null,
    "window.internal_toggle_maximize": () => null,
    "window.close": () => null,
    "window.start_dragging": () => null,
    "dialog.open": () => null,
    "autostart.is_enabled": () => false,
    "autostart.enable": () => null,
    "autostart.disable": () => null,
    "updater.check": () => null,
    "updater.download_and_install": () => null,
    "process.restart": () => null,
    "opener.open_url": () => null,
  };
  const handlers: Record<CommandName, SentHandler> = fallback;
  const known = (command: string): command is CommandName => Object.hasOwn(handlers, command);

  const invoke = (command: string, args: Record<string, unknown>): Promise<unknown> => {
    state.calls.push({ command, args: copy(args ?? {}) });
    save();
    const queue = script.get(command);
    // Each call takes the next scripted answer; the last one repeats.
    const answer = queue && queue.length > 0 ? (queue.length > 1 ? queue.shift() : queue[0]) : undefined;
    if (answer === "hold") {
      return new Promise((resolve, reject) => held.set(command, [...(held.get(command) ?? []), { resolve, reject }]));
    }
    if (answer !== undefined) {
      return "reject" in answer ? Promise.reject(copy(answer.reject)) : Promise.resolve(copy(answer.resolve));
    }
    if (!known(command)) return Promise.reject(`unknown command ${command}`);
    try {
      const value = handlers[command](args ?? {});
      save();
      return Promise.resolve(value);
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const internals: QuarvelInternals = {
    invoke,
    listen: (event, handler) => {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten: (id) => {
      listeners.delete(id);
      return Promise.resolve(null);
    },
  };
  window.__QUARVEL_INTERNALS__ = internals;

  window.__qvHostStandIn = {
    answer: (command, answers) => void script.set(command, [...answers]),
    settle: (command, answer) => {
      const waiting = held.get(command)?.shift();
      if (!waiting) return false;
      if ("reject" in answer) waiting.reject(copy(answer.reject));
      else waiting.resolve(copy(answer.resolve));
      return true;
    },
    held: (command) => held.get(command)?.length ?? 0,
    emit: (event, payload) => {
      const targets = [...listeners.values()].filter((listener) => listener.event === event);
      for (const target of targets) target.handler(copy(payload));
      return targets.length;
    },
    listeners: (event) => [...listeners.values()].filter((listener) => listener.event === event).length,
    calls: () => copy(state.calls),
  };
}

/** The test's handle on the stand-in of one page. */
export class HostStandIn {
  private constructor(private readonly page: Page) {}

  /** Installs the stand-in into every later page load of `page`. */
  static async install(page: Page, init: StandInInit): Promise<HostStandIn> {
    await page.addInitScript(installStandIn, init);
    return new HostStandIn(page);
  }

  /**
   * Scripts the answers of `command`: each call takes the next answer, the last
   * one repeats. Applies at once and again on every later page load.
   */
  async answer<K extends HostCommand>(command: K, ...answers: Answer<ReplyOf<K>>[]): Promise<void> {
    const apply = ([name, list]: [string, Answer[]]) => window.__qvHostStandIn?.answer(name, list);
    await this.page.addInitScript(apply, [command, answers] as [string, Answer[]]);
    await this.page.evaluate(apply, [command, answers] as [string, Answer[]]);
  }

  /** Every call so far (of `command` only, when given), across page loads, in order. */
  async calls(command?: HostCommand): Promise<HostCall[]> {
    const all = await this.page.evaluate(() => window.__qvHostStandIn?.calls() ?? []);
    return command === undefined ? all : all.filter((call) => call.command === command);
  }

  /** Settles the oldest held call of `command`, waiting for one to be made. */
  async settle<K extends HostCommand>(command: K, answer: Exclude<Answer<ReplyOf<K>>, "hold">): Promise<void> {
    await this.page.waitForFunction((name) => (window.__qvHostStandIn?.held(name) ?? 0) > 0, command);
    await this.page.evaluate(([name, value]) => window.__qvHostStandIn?.settle(name, value), [command, answer] as const);
  }

  /** Emits a host event to the page's listeners once it has one; answers how many got it. */
  async emit(event: HostEvent, payload: unknown): Promise<number> {
    await this.page.waitForFunction((name) => (window.__qvHostStandIn?.listeners(name) ?? 0) > 0, event);
    return this.page.evaluate(([name, value]) => window.__qvHostStandIn?.emit(name, value) ?? 0, [event, payload] as const);
  }
}
