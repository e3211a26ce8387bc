// What every part of the service shares: options, settings, data, keys and
// the real-time hub.
import type { KeyObject } from "node:crypto";
import type { BlobStore } from "./blobs.ts";
import type { LoggedRequest } from "./request-log.ts";
import type { SigningKey } from "./releases.ts";
import type { World } from "./world.ts";

export interface Options {
  port: number;
  dataDir: string;
  test: boolean;
  gameProgram: string | null;
  /** Divides the sizes of the large data files (25 in test mode: quick first starts). */
  sizeDivisor: number;
  /** Where the seed data set lives. */
  seedDir: string;
  /** The minisign secret keys that launcher updates may be signed with, by name. */
  updaterKeys: Record<string, string>;
}

/** A rule of test control: answer a route with a fixed status/body, or delay it. */
export interface RouteRule {
  method: string;
  /** Exact path, or a prefix when it ends in "*". */
  path: string;
  status: number | null;
  body: unknown;
  delay_ms: number;
  /** How many more requests it applies to; null: all. */
  times: number | null;
}

export interface Settings {
  access_token_ttl_seconds: number;
  refresh_token_ttl_seconds: number;
  link_ttl_seconds: number;
  providers: string[];
  streams_enabled: boolean;
  routes: RouteRule[];
  content: {
    bytes_per_second: number | null;
    cut_after_bytes: number | null;
    cut_times: number;
  };
}

export const defaultSettings = (): Settings => ({
  access_token_ttl_seconds: 15 * 60,
  refresh_token_ttl_seconds: 30 * 24 * 3600,
  link_ttl_seconds: 3600,
  providers: ["google", "discord"],
  streams_enabled: false,
  routes: [],
  content: { bytes_per_second: null, cut_after_bytes: null, cut_times: 0 },
});

export interface LauncherPackage {
  id: string;
  version: string;
  notes: string;
  pub_date: string;
  bytes: Buffer;
  /** Standard Base64 of the minisign signature file. */
  signature: string;
  /** "linux-x86_64" and the like; null: every target. */
  target: string | null;
}

/** Pushes real-time messages and follows who is connected. */
export interface Hub {
  send(userId: string, message: object): number;
  connections(): Map<string, number>;
  closeAll(): void;
}

export interface Service {
  options: Options;
  settings: Settings;
  world: World;
  key: SigningKey;
  blobs: BlobStore;
  hub: Hub;
  requests: LoggedRequest[];
  /** Signs content-network links. */
  linkSecret: Buffer;
  launcherUpdate: LauncherPackage | null;
  updaterKeyCache: Map<string, { keyId: Buffer; privateKey: KeyObject }>;
  /** A line on standard output (codes, notices). */
  print(line: string): void;
  reseed(): void;
}
