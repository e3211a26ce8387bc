// The object that the native shell injects into the top frame of the
// application's own pages. Its presence is how the page knows it runs
// inside the launcher.

export type EventHandler = (payload: unknown) => void;

export interface QuarvelInternals {
  // Calls a host or shell command. Settles exactly as the host answers.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Registers a handler for an application event through the shell's
  // "event.listen"; settles with its id, or rejects when refused.
  listen(event: string, handler: EventHandler): Promise<number>;
  unlisten(id: number): Promise<unknown>;
}

declare global {
  interface Window {
    __QUARVEL_INTERNALS__?: QuarvelInternals;
  }
}

export function internals(): QuarvelInternals | undefined {
  return typeof window === "undefined" ? undefined : window.__QUARVEL_INTERNALS__;
}
