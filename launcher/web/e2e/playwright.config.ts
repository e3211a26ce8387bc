// Browser tests: the built front end in Debian's chromium, against the demo
// service in test mode. Each worker runs its own service and page server.
import { defineConfig } from "@playwright/test";
import { createHash } from "node:crypto";
import os from "node:os";
import path from "node:path";

// Traces of failed tests go to a folder of this checkout's own: a run empties
// its folder as it starts, and runs of other checkouts share the machine.
const checkout = createHash("sha256").update(import.meta.dirname).digest("hex").slice(0, 12);

export default defineConfig({
  testDir: ".",
  testMatch: "**/*.e2e.ts",
  fullyParallel: true,
  workers: Number(process.env.QUARVEL_E2E_WORKERS ?? 3),
  forbidOnly: true,
  retries: 0,
  // The tests wait for conditions, never for time: these limits only name a
  // test or an expectation that never comes, and a loaded machine must not
  // reach them.
  timeout: 300_000,
  expect: { timeout: 180_000 },
  reporter: [["list"]],
  outputDir: process.env.QUARVEL_E2E_OUTPUT ?? path.join(os.tmpdir(), `quarvel-e2e-results-${checkout}`),
  use: {
    browserName: "chromium",
    headless: true,
    locale: "ru-RU",
    trace: "retain-on-failure",
    launchOptions: {
      executablePath: process.env.QUARVEL_CHROMIUM ?? "/usr/bin/chromium",
      // --no-sandbox: the tests run as root here. The rest keeps the browser
      // from reaching out on its own.
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
