// Small checks that a value from the host has the form its command promises.
// Each is a type guard, so a checked reply needs no assertion.

export type Check<T> = (value: unknown) => value is T;

// What a command that answers nothing resolves: the host sends null, the
// browser preview nothing at all.
export type Nothing = null | undefined | void;

export const isNothing: Check<Nothing> = (value) => value === null || value === undefined;
export const isText: Check<string> = (value) => typeof value === "string";
export const isFlag: Check<boolean> = (value) => typeof value === "boolean";
export function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// A count of files or bytes.
export function isCount(value: unknown): value is number {
  return isNumber(value) && Number.isSafeInteger(value) && value >= 0;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function nullable<T>(check: Check<T>): Check<T | null> {
  return (value): value is T | null => value === null || check(value);
}

// A member that may be missing.
export function optional<T>(check: Check<T>): Check<T | undefined> {
  return (value): value is T | undefined => value === undefined || check(value);
}

export function listOf<T>(check: Check<T>): Check<T[]> {
  return (value): value is T[] => Array.isArray(value) && value.every(check);
}

// An object whose every member holds a T.
export function mapOf<T>(check: Check<T>): Check<Record<string, T>> {
  return (value): value is Record<string, T> => isObject(value) && Object.values(value).every(check);
}

// An object with at least the named members, each passing its check; any
// further members are let through.
export function recordOf<T extends object>(members: { [K in keyof T]-?: Check<T[K]> }): Check<T> {
  return (value): value is T => {
    if (!isObject(value)) return false;
    for (const key in members) {
      if (!members[key](value[key])) return false;
    }
    return true;
  };
}
