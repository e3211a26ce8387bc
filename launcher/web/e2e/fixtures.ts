// The fixtures of the browser tests:
//   service: the demo service in test mode (one per worker, reset before each test),
//   site:    the built front end served on a free port (one per worker; baseURL),
//   page:    a page whose browser preview talks to that service,
//   host:    the stand-in of the native host, installed into the page.
import { test as base, expect } from "@playwright/test";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import type { LauncherSettings } from "../src/bridge/host-records";
import { previewDefaultSettings } from "../src/bridge/preview";
import { DemoService } from "./support/demo-service";
import { HostStandIn } from "./support/host-stand-in";
import { StaticSite } from "./support/static-site";
import { recordToasts } from "./support/toasts";

export const WEB_DIST = path.resolve(process.env.QUARVEL_WEB_DIST ?? path.join(import.meta.dirname, "../dist"));

/** The preview's default settings with the address of this worker's service. */
export function previewSettings(service: DemoService): LauncherSettings {
  return { ...previewDefaultSettings(), api_url: service.url };
}

export const test = base.extend<{ host: HostStandIn }, { service: DemoService; site: StaticSite }>({
  service: [
    async ({}, use) => {
      const dataDir = await mkdtemp(path.join(os.tmpdir(), "quarvel-e2e-service-"));
      const service = await DemoService.start({ dataDir });
      await use(service);
      await service.stop();
      await rm(dataDir, { recursive: true, force: true });
    },
    { scope: "worker" },
  ],
  site: [
    async ({}, use) => {
      const site = await StaticSite.start(WEB_DIST);
      await use(site);
      await site.stop();
    },
    { scope: "worker" },
  ],
  baseURL: async ({ site }, use) => use(site.url),
  page: async ({ page, service }, use) => {
    await service.reset();
    await service.clearRequests();
    // The preview reads its service address from its stored settings; a
    // test's own saves are kept across reloads.
    await page.addInitScript((settings) => {
      if (localStorage.getItem("qv-settings") === null) localStorage.setItem("qv-settings", JSON.stringify(settings));
    }, previewSettings(service));
    await recordToasts(page);
    await use(page);
  },
  host: async ({ page, service }, use) => {
    const { effective_library_dir: _, ...settings } = previewSettings(service);
    await use(await HostStandIn.install(page, { settings }));
  },
});

export { expect };
