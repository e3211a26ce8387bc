// @vitest-environment node
/// <reference types="node" />
// The host-command table against the host itself: the names that
// quarvel-hostctl (QUARVEL_HOSTCTL) reports, and the replies it gives, with
// its settings and data in a temporary folder and the session's Secret
// Service. Run by ctest after the host is built.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { isObject } from "./reply-checks";
import { commandTable, hostCommandNames, shellCommandNames, type ArgsOf, type HostCommandName } from "./host-commands";

const hostctl = process.env.QUARVEL_HOSTCTL;

interface Run {
  status: number | null;
  lines: string[];
}

function run(args: string[], input = "", env: NodeJS.ProcessEnv = process.env): Promise<Run> {
  return new Promise((resolve, reject) => {
    const child = spawn(hostctl ?? "", args, { env, stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk: string) => (out += chunk));
    child.on("error", reject);
    child.on("close", (status) => resolve({ status, lines: out.split("\n").filter((line) => line !== "") }));
    child.stdin.end(input);
  });
}

// A call of a host command with arguments of its type.
interface Call {
  cmd: HostCommandName;
  args: Record<string, unknown>;
}
const call = <K extends HostCommandName>(cmd: K, args: ArgsOf<K>): Call => ({ cmd, args });

describe.skipIf(!hostctl)("the host-command table against quarvel-hostctl", () => {
  it("names exactly the host's commands", async () => {
    const listed = await run(["--list-commands"]);
    expect(listed.status).toBe(0);
    expect([...listed.lines].sort()).toEqual([...hostCommandNames].sort());
  });

  it("names only shell commands that the page may call", async () => {
    const listed = await run(["--list-shell-commands"]);
    expect(listed.status).toBe(0);
    expect(listed.lines).toContain("window.minimize");
    expect(shellCommandNames.filter((name) => !listed.lines.includes(name))).toEqual([]);
  });

  describe("replies", () => {
    let home: string;
    beforeAll(async () => {
      home = await mkdtemp(path.join(os.tmpdir(), "quarvel-host-commands-"));
    });
    afterAll(() => rm(home, { recursive: true, force: true }));

    // Commands that need no game, service or window; each must succeed.
    const calls: Call[] = [
      call("app_info", {}),
      call("device_id", {}),
      call("get_settings", {}),
      call("installed_games", {}),
      call("running_games", {}),
      call("secret_set", { key: "host-commands-test", value: "v" }),
      call("secret_get", { key: "host-commands-test" }),
      call("secret_delete", { key: "host-commands-test" }),
      call("secret_get", { key: "host-commands-test" }),
      call("cancel_install", { slug: "orbit" }),
      call("discord_activity", { details: "d", status: "s" }),
    ];

    it("pass their commands' checks", async () => {
      const env = { ...process.env, XDG_CONFIG_HOME: path.join(home, "config"), XDG_DATA_HOME: path.join(home, "data") };
      const first = await run([], calls.map((c, id) => JSON.stringify({ id, ...c })).join("\n") + "\n", env);
      expect(first.status).toBe(0);
      // Each call's answer by its id; events have none.
      const replies = new Map<unknown, { ok: boolean; value: unknown }>();
      for (const line of first.lines) {
        const answer: unknown = JSON.parse(line);
        if (!isObject(answer) || !("id" in answer)) continue;
        replies.set(answer.id, "ok" in answer ? { ok: true, value: answer.ok } : { ok: false, value: answer.error });
      }
      const failed = calls.flatMap((c, id) => {
        const reply = replies.get(id);
        return reply?.ok && commandTable[c.cmd].reply(reply.value) ? [] : [{ ...c, reply }];
      });
      expect(failed).toEqual([]);
      expect(replies.get(6)).toEqual({ ok: true, value: "v" });
      expect(replies.get(8)).toEqual({ ok: true, value: null });

      // The settings as read are taken back as they are.
      const settings = replies.get(2)?.value;
      const saved = await run([], JSON.stringify({ id: 1, cmd: "save_settings", args: { settings } }) + "\n", env);
      expect(saved.lines).toEqual(['{"id":1,"ok":null}']);
    });
  });
});
