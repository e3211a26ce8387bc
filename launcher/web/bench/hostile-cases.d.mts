// The types of hostile-cases.mjs. The settings record is the page's own
// type, so that the bench stores what the page's check of `get_settings`
// takes.
import type { LauncherSettings } from "../src/bridge/host-records";

export function benchSettings(apiUrl: string): LauncherSettings;

export interface BenchCase {
  name: string;
  hash: string;
  shown: string;
  count: string;
  remove?: boolean;
  answers: Record<string, () => unknown>;
}

// What the page driver reports of one case.
export interface BenchResult {
  case?: string;
  error?: string;
  worst?: number;
  drawing?: number;
  items?: number;
  characters?: number;
  question?: number;
}

export const CASES: BenchCase[];

export function startDemoService(dataDir: string): Promise<{ url: string; stop: () => void }>;

export function startBenchServer(
  serviceUrl: string,
  dist: string,
): Promise<{ url: string; use: (c: BenchCase) => Promise<BenchResult>; close: () => Promise<void> }>;
