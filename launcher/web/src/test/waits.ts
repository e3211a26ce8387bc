// How long a unit test waits for a condition before it fails. Tests wait
// for conditions, never for time: this limit only names a condition that
// never comes, and a loaded machine must not reach it.
export const CONDITION_TIMEOUT_MS = 60_000;

// Options for vi.waitFor, whose own limit is one second.
export const untilHolds = { timeout: CONDITION_TIMEOUT_MS } as const;
