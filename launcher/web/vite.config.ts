import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    // The host serves every file from its own table; nothing may be inlined
    // as a data URL or an inline script, which the page's policy would block.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    // A busy machine (the C++ suites run beside these) makes the first lazy
    // import of a module take seconds; a wait is not what these tests measure.
    testTimeout: 20000,
  },
});
