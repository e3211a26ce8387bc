// Password hashes: scrypt with a per-user salt, stored as "scrypt$salt$hash".
import { randomBytes, scryptSync, timingSafeEqual } from "node:crypto";

const KEY_LENGTH = 32;
// Seeded accounts are hashed at every reset; the same salt and password give the same hash.
const memo = new Map<string, string>();

export function hashPassword(password: string, salt = randomBytes(16).toString("base64url")): string {
  const key = `${salt}\u0000${password}`;
  const known = memo.get(key);
  if (known) return known;
  const hash = `scrypt$${salt}$${scryptSync(password, salt, KEY_LENGTH).toString("base64url")}`;
  memo.set(key, hash);
  return hash;
}

export function checkPassword(password: string, stored: string | null): boolean {
  if (!stored) return false;
  const [scheme, salt, hash] = stored.split("$");
  if (scheme !== "scrypt" || !salt || !hash) return false;
  const expected = Buffer.from(hash, "base64url");
  const actual = scryptSync(password, salt, KEY_LENGTH);
  return expected.length === actual.length && timingSafeEqual(expected, actual);
}
