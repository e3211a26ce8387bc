// Starts the demo service in test mode on a free port, with a data folder of
// its own, and talks to its test-control routes.
import { spawn, type ChildProcess } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import type { LoggedRequest } from "../../../../demo-service/src/request-log";

const REPO = path.resolve(import.meta.dirname, "../../../..");
const START_SCRIPT = path.join(REPO, "scripts/demo-service.sh");
const READY = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/;

export interface DemoServiceOptions {
  dataDir: string;
  gameProgram?: string;
  startTimeoutMs?: number;
}

export class DemoService {
  private constructor(
    readonly url: string,
    readonly dataDir: string,
    private readonly child: ChildProcess,
    private readonly lines: string[],
  ) {}

  static start(options: DemoServiceOptions): Promise<DemoService> {
    const args = [START_SCRIPT, "--port", "0", "--data", options.dataDir, "--test"];
    if (options.gameProgram) args.push("--game-program", options.gameProgram);
    // A process group of its own, so that stopping it reaches whatever the script started.
    const child = spawn("bash", args, { stdio: ["ignore", "pipe", "inherit"], detached: true });
    const lines: string[] = [];
    const reader = createInterface({ input: child.stdout! });
    return new Promise((resolve, reject) => {
      // A hang guard only: a loaded machine starts the service within it.
      const timer = setTimeout(
        () => fail(new Error("the demo service did not start in time")),
        options.startTimeoutMs ?? 180_000,
      );
      const fail = (error: Error) => {
        clearTimeout(timer);
        stopGroup(child);
        reject(error);
      };
      child.once("exit", (code) => fail(new Error(`the demo service ended at start (status ${code}): ${lines.join("\n")}`)));
      child.once("error", fail);
      // Every line is read for as long as the service runs, so that its output never blocks it.
      reader.on("line", (line) => {
        lines.push(line);
        const ready = lines.length === 1 ? READY.exec(line) : null;
        if (lines.length === 1 && !ready) fail(new Error(`unexpected first line from the demo service: ${line}`));
        if (!ready) return;
        clearTimeout(timer);
        child.removeAllListeners("exit");
        resolve(new DemoService(ready[1], options.dataDir, child, lines));
      });
    });
  }

  /** What the service printed so far (e-mail codes among it). */
  output(): readonly string[] {
    return this.lines;
  }

  /** Calls a test-control route under /__test/ and answers its JSON (null when empty). */
  async control(route: string, body?: unknown, method = body === undefined ? "GET" : "POST"): Promise<unknown> {
    const response = await fetch(`${this.url}/__test/${route}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} /__test/${route}: ${response.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  }

  async reset(): Promise<void> {
    await this.control("reset", {});
  }

  async requests(): Promise<LoggedRequest[]> {
    const log = await this.control("requests");
    const list = Array.isArray(log) ? log : (log as { requests?: unknown }).requests;
    if (!Array.isArray(list)) throw new Error(`unexpected request log: ${JSON.stringify(log)}`);
    return list as LoggedRequest[];
  }

  async clearRequests(): Promise<void> {
    await this.control("requests", undefined, "DELETE");
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    stopGroup(this.child);
    await ended;
  }
}

function stopGroup(child: ChildProcess) {
  if (child.pid === undefined) return;
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // already gone
  }
}
