// How long the pages keep the page's script thread busy while they render
// hostile or broken service data, in Debian's chromium with the browser
// tests' fixtures. See hostile-pages.bench.ts.
import { defineConfig } from "@playwright/test";
import base from "../e2e/playwright.config";

export default defineConfig({
  ...base,
  testDir: ".",
  testMatch: "**/*.bench.ts",
  // One page at a time, so that the pages do not compete for the processor.
  fullyParallel: false,
  workers: 1,
  timeout: 300_000,
  expect: { timeout: 120_000 },
});
