// How long the pages keep the page's script thread busy while they open
// with hostile or broken service data: the worst lateness of a timer set
// to fire every 50 ms (the longest task the user waits through; the window
// answers nothing meanwhile), from the move to the page until it shows.
//
// The built front end runs in a browser that nothing else drives (no
// developer tools attached, which would handle every answer once more):
// Debian's chromium, headless, and WebKitGTK, the launcher's own engine, in
// a plain window (bench/plain-webview.c). A bench server hands out the
// front end with page-driver.js put in ahead of it, answers the case's
// hostile requests itself and passes every other one to the demo service.
//
//   bench/hostile-pages.sh              # both engines, in a private session (WebKitGTK needs a display)
//   node launcher/web/bench/hostile-pages.mjs [case...]   # chromium only, after "npm run build"
//
// Environment: QUARVEL_PLAIN_WEBVIEW (the plain WebKitGTK window; without it
// only chromium runs), QUARVEL_CHROMIUM (/usr/bin/chromium), QUARVEL_WEB_DIST
// (launcher/web/dist), RUNS (1). The figures follow the machine's load:
// compare each with the ordinary store page of the same run.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { CASES, startBenchServer, startDemoService } from "./hostile-cases.mjs";

const HERE = import.meta.dirname;
const DIST = path.resolve(process.env.QUARVEL_WEB_DIST ?? path.join(HERE, "../dist"));
const CHROMIUM = process.env.QUARVEL_CHROMIUM ?? "/usr/bin/chromium";
const WEBVIEW = process.env.QUARVEL_PLAIN_WEBVIEW;
const RUNS = Number(process.env.RUNS ?? 1);
const CASE_TIMEOUT_MS = 600_000;

async function runCase(engine, bench, c) {
  const profile = await mkdtemp(path.join(os.tmpdir(), "quarvel-bench-browser-"));
  const result = bench.use(c);
  const address = `${bench.url}/?case=${encodeURIComponent(c.name)}#/news`;
  const args =
    engine === "chromium"
      ? [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", `--user-data-dir=${profile}`, "--window-size=1320,820", address]
      : [WEBVIEW, address];
  const browser = spawn(args[0], args.slice(1), { stdio: "ignore", detached: true, env: { ...process.env, HOME: profile, XDG_DATA_HOME: profile, XDG_CACHE_HOME: profile } });
  let timer;
  const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve({ error: "no answer in time" }), CASE_TIMEOUT_MS)));
  const found = await Promise.race([result, timeout]);
  clearTimeout(timer);
  try {
    process.kill(-browser.pid, "SIGKILL");
  } catch {}
  await rm(profile, { recursive: true, force: true });
  return found;
}

const wanted = process.argv.slice(2);
const cases = CASES.filter((c) => wanted.length === 0 || wanted.some((w) => c.name.includes(w)));
const engines = WEBVIEW ? ["chromium", "webkitgtk"] : ["chromium"];
const dataDir = await mkdtemp(path.join(os.tmpdir(), "quarvel-bench-service-"));
const service = await startDemoService(dataDir);
const bench = await startBenchServer(service.url, DIST);
try {
  console.log(`load average at start: ${os.loadavg().map((l) => l.toFixed(1)).join(" ")} on ${os.cpus().length} processors`);
  for (const engine of engines) {
    for (const c of cases) {
      for (let run = 0; run < RUNS; run++) {
        const found = await runCase(engine, bench, c);
        const detail = found.error
          ? `failed: ${found.error}`
          : `worst lateness ${found.worst} ms (${found.drawing} ms after the answers were read); ${found.items} items, ${found.characters} characters drawn` +
            (found.question === undefined ? "" : `; remove question ${found.question} characters`);
        console.log(`${engine} | ${c.name} | ${detail}`);
      }
    }
  }
  console.log(`load average at end: ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
} finally {
  await bench.close();
  service.stop();
  await rm(dataDir, { recursive: true, force: true });
}
