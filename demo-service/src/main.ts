// Starts the demo service: scripts/demo-service.sh [--port N] [--data DIR] [--test] [--game-program PATH]
import { existsSync } from "node:fs";
import { homedir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer } from "./server.ts";
import type { Options } from "./service.ts";

const here = fileURLToPath(new URL(".", import.meta.url));
const fixtures = join(here, "..", "..", "tests", "fixtures");

const USAGE = "usage: demo-service [--port N] [--data DIR] [--test] [--game-program PATH]";

function parseArgs(argv: string[]): Options {
  const dataHome = process.env.XDG_DATA_HOME || join(homedir(), ".local", "share");
  const options: Options = {
    port: 8000,
    dataDir: join(dataHome, "quarvel-demo-service"),
    test: false,
    gameProgram: null,
    sizeDivisor: 1,
    seedDir: join(here, "..", "seed"),
    updaterKeys: { test: join(fixtures, "updater-test-key.sec"), other: join(fixtures, "updater-other-key.sec") },
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]!;
    const value = () => {
      const next = argv[++i];
      if (next === undefined) throw new Error(`${arg} needs a value`);
      return next;
    };
    if (arg === "--port") {
      const port = Number(value());
      if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error("--port takes a number from 0 to 65535");
      options.port = port;
    } else if (arg === "--data") options.dataDir = resolve(value());
    else if (arg === "--test") {
      options.test = true;
      options.sizeDivisor = 25;
    }
    else if (arg === "--game-program") {
      options.gameProgram = resolve(value());
      if (!existsSync(options.gameProgram)) throw new Error(`--game-program: ${options.gameProgram} does not exist`);
    }
    else if (arg === "--help" || arg === "-h") {
      process.stdout.write(`${USAGE}\n`);
      process.exit(0);
    } else throw new Error(`unknown argument ${arg}`);
  }
  return options;
}

async function main() {
  let options: Options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`${(error as Error).message}\n${USAGE}\n`);
    process.exit(2);
  }
  const print = (line: string) => process.stdout.write(`${line}\n`);
  const running = await startServer(options, print);
  print(`listening on http://127.0.0.1:${running.port}`);
  print(`manifest public key: ${running.service.key.publicKey}`);
  print(`data folder: ${options.dataDir}${options.test ? " (test mode)" : ""}`);
  const stop = () => {
    running.close().then(() => process.exit(0), () => process.exit(0));
  };
  process.once("SIGTERM", stop);
  process.once("SIGINT", stop);
}

// A fault in one request must not take the service down.
process.on("uncaughtException", (error) => process.stderr.write(`demo service: ${error.stack ?? String(error)}\n`));
process.on("unhandledRejection", (error) => process.stderr.write(`demo service: ${String(error)}\n`));

/** Why the service could not start, in one line. */
function startFailure(error: unknown): string {
  const failure = error as NodeJS.ErrnoException & { port?: number };
  const where = failure.port === undefined ? "its port" : `port ${failure.port}`;
  if (failure.code === "EADDRINUSE") return `${where} on 127.0.0.1 is already in use`;
  if (failure.code === "EACCES") return `no permission to listen on ${where}`;
  const message = error instanceof Error ? error.message : String(error);
  return message.split("\n")[0] ?? "";
}

main().catch((error: unknown) => {
  process.stderr.write(`demo service failed to start: ${startFailure(error)}\n`);
  process.exit(1);
});
