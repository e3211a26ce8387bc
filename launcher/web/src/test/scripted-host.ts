// A stand-in for the native host inside unit tests (jsdom cannot run the
// real one). Importing this module installs it before the bridge loads, so
// the bridge takes the page for the launcher. Each command answers from a
// script; events are emitted by the test.
import { isCommandName, type CommandName, type Handler, type SentHandler } from "../bridge/host-commands";
import type { EventHandler, QuarvelInternals } from "../bridge/internals";
import { previewDefaultSettings } from "../bridge/preview";

// One answer of a command: its reply, or a promise of it (which may reject).
export type Script<K extends CommandName> = Handler<K>;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

// A host answer that the test settles later.
export interface Pending<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function pending<T = unknown>(): Pending<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const defaults: { [K in CommandName]?: Script<K> } = {
  installed_games: () => [],
  running_games: () => [],
  device_id: () => "dev-0123456789abcdef0123456789abcdef",
  get_settings: () => ({ ...previewDefaultSettings(), api_url: "http://127.0.0.1:9" }),
  save_settings: () => null,
  secret_get: () => null,
  secret_set: () => null,
  secret_delete: () => null,
};

class ScriptedHost {
  calls: Call[] = [];
  private scripts = new Map<string, SentHandler[]>();
  private listeners = new Map<number, { event: string; handler: EventHandler }>();
  private nextId = 1;

  // One answer for every call of the command, or a queue (the last repeats).
  on<K extends CommandName>(command: K, ...answers: Script<K>[]): void {
    const queue: SentHandler[] = answers;
    this.scripts.set(command, queue);
  }

  reset(): void {
    this.calls = [];
    this.scripts.clear();
  }

  // The calls of `command`, with the arguments as the bridge sent them.
  called(command: CommandName): Call[] {
    return this.calls.filter((c) => c.command === command);
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.values()) if (l.event === event) l.handler(payload);
  }

  readonly internals: QuarvelInternals = {
    invoke: async (command, args) => {
      this.calls.push({ command, args });
      const script = this.scripts.get(command);
      const fallback: SentHandler | undefined = isCommandName(command) ? defaults[command] : undefined;
      const answer = (script && script.length > 1 ? script.shift() : script?.[0]) ?? fallback;
      if (!answer) throw { kind: "other", message: "unscripted " + command };
      return answer(args);
    },
    listen: async (event, handler) => {
      const id = this.nextId++;
      this.listeners.set(id, { event, handler });
      return id;
    },
    unlisten: async (id) => {
      this.listeners.delete(id);
    },
  };
}

export const host = new ScriptedHost();
window.__QUARVEL_INTERNALS__ = host.internals;

// Answers that reject with a host value.
export const rejectWith = (value: unknown) => (): Promise<never> => Promise.reject(value);
