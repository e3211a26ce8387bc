import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import os from "node:os";

export default defineConfig({
  plugins: [react()],
  server: { port: 1420, strictPort: true },
  // The service address the program is built with (set by the build); no
  // other variable of the environment reaches the page.
  envPrefix: "QUARVEL_DEFAULT_API_URL",
  build: {
    outDir: "dist",
    // The host serves every file from its own table; nothing may be inlined
    // as a data URL or an inline script, which the page's policy would block.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    // The tests wait for conditions, never for time. These limits only name
    // a test that hangs; a loaded machine (the C++ suites run beside these)
    // must never reach them.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    setupFiles: ["src/test/setup.ts"],
    // Every test file starts a worker process of its own, and Vitest gives a
    // worker one minute to come up. Workers that start side by side slow each
    // other down; on a busy machine as many as there are processors can miss
    // that minute. Half of them start in good time there. (ctest passes the
    // same number and counts the suite as that many processors.)
    maxWorkers: Math.max(1, Math.floor(os.availableParallelism() / 2)),
    // expect.poll gives up after one second by default.
    expect: { poll: { timeout: 60_000 } },
  },
});
