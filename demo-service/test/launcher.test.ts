// The launcher's update endpoint and packages (checked with the minisign
// tool), and the service as the start script runs it (and fails to).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer, type AddressInfo } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { isNewer } from "../src/launcher-update.ts";
import { call, dataDir, fixtures, serviceDir, startTestService, tempDir, type TestService } from "./support.ts";

describe("launcher update", () => {
  let service: TestService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  const check = (version: string, platform = "linux-x86_64") => call(service.base, "GET", `/v1/launcher/update/${platform}/${version}`);

  /** minisign's verdict on a package and its signature, with the given public key file. */
  function minisignAccepts(bytes: Buffer, signatureBase64: string, publicKey: string): boolean {
    const dir = tempDir("update");
    writeFileSync(join(dir, "package"), bytes);
    writeFileSync(join(dir, "package.minisig"), Buffer.from(signatureBase64, "base64"));
    try {
      execFileSync("minisign", ["-V", "-q", "-p", join(fixtures, publicKey), "-m", join(dir, "package")], { stdio: "pipe" });
      return true;
    } catch {
      return false;
    }
  }

  test("an offered update is described to older versions only, and its package verifies with the test key", async () => {
    assert.equal((await check("0.1.0")).status, 204);
    const offered = await call(service.base, "POST", "/__test/launcher-update", { body: { version: "0.2.0", notes: "Исправления", content: "new program" } });
    assert.equal(offered.status, 200);

    const answer = await check("0.1.0");
    assert.equal(answer.status, 200);
    assert.deepEqual(Object.keys(answer.body).sort(), ["notes", "pub_date", "signature", "url", "version"]);
    assert.equal(answer.body.version, "0.2.0");
    const bytes = Buffer.from(await (await fetch(answer.body.url)).arrayBuffer());
    assert.equal(bytes.toString(), "new program");
    assert.ok(minisignAccepts(bytes, answer.body.signature, "updater-test-key.pub"));
    assert.ok(!minisignAccepts(bytes, answer.body.signature, "updater-other-key.pub"));
    assert.ok(!minisignAccepts(Buffer.from("tampered"), answer.body.signature, "updater-test-key.pub"));

    for (const current of ["0.2.0", "0.3.0", "1.0.0"]) assert.equal((await check(current)).status, 204, current);
    const download = await fetch(`${service.base}/v1/launcher/download`, { redirect: "manual" });
    assert.equal(download.status, 302);
    assert.equal(download.headers.get("location"), answer.body.url);
  });

  test("a package signed with another key, or meant for another target", async () => {
    await call(service.base, "POST", "/__test/launcher-update", { body: { version: "0.5.0", key: "other", target: "windows-x86_64" } });
    assert.equal((await check("0.1.0")).status, 204);
    const answer = await check("0.1.0", "windows-x86_64");
    const bytes = Buffer.from(await (await fetch(answer.body.url)).arrayBuffer());
    assert.ok(minisignAccepts(bytes, answer.body.signature, "updater-other-key.pub"));
    assert.ok(!minisignAccepts(bytes, answer.body.signature, "updater-test-key.pub"));
    await call(service.base, "POST", "/__test/launcher-update", { body: { version: null } });
    assert.equal((await check("0.1.0", "windows-x86_64")).status, 204);
  });

  test("a package is taken from the request, never from a file that it names", async () => {
    const refused = await call(service.base, "POST", "/__test/launcher-update", { body: { version: "0.7.0", file: "/etc/hostname" } });
    assert.equal(refused.status, 422);
    assert.equal(refused.body.error, "validation_error");
    assert.equal((await check("0.1.0")).status, 204);

    const bytes = Buffer.from([0, 1, 2, 255]);
    await call(service.base, "POST", "/__test/launcher-update", { body: { version: "0.7.0", content_base64: bytes.toString("base64") } });
    const answer = await check("0.1.0");
    assert.deepEqual(Buffer.from(await (await fetch(answer.body.url)).arrayBuffer()), bytes);
    assert.ok(minisignAccepts(bytes, answer.body.signature, "updater-test-key.pub"));
    // The signed trusted comment names the package and its version.
    assert.match(Buffer.from(answer.body.signature, "base64").toString(), /\ntrusted comment: [^\n]*\tfile:quarvel-0\.7\.0\t/);
    await call(service.base, "POST", "/__test/launcher-update", { body: { version: null } });
  });

  const versions: [string, string, boolean][] = [
    ["0.2.0", "0.1.0", true],
    ["0.1.0", "0.1.0", false],
    ["0.10.0", "0.9.9", true],
    ["1.0.0", "1.0.0-beta.2", true],
    ["1.0.0-beta.3", "1.0.0-beta.2", true],
    ["1.0.0-beta.1", "1.0.0", false],
    ["v2.0.0", "1.9.9", true],
    ["junk", "0.1.0", false],
  ];
  for (const [candidate, current, newer] of versions) {
    test(`${candidate} is ${newer ? "" : "not "}newer than ${current}`, () => assert.equal(isNewer(candidate, current), newer));
  }
});

describe("start script", () => {
  const script = join(serviceDir, "..", "scripts", "demo-service.sh");

  async function start(args: string[]) {
    const child = spawn(script, args, { stdio: ["ignore", "pipe", "pipe"] });
    const lines = createInterface({ input: child.stdout! });
    const first = await new Promise<string>((resolve, reject) => {
      lines.once("line", resolve);
      child.once("exit", (code) => reject(new Error(`exited with ${code}`)));
    });
    const exited = new Promise<number | null>((resolve) => child.once("exit", (code) => resolve(code)));
    return { child, first, exited };
  }

  test("prints the address first, signs with a key pair placed in its data folder, and stops on SIGTERM", async () => {
    const data = tempDir("demo-start");
    copyFileSync(join(fixtures, "manifest-test-key.pem"), join(data, "manifest-key.pem"));
    const { child, first, exited } = await start(["--port", "0", "--data", data, "--test"]);
    const match = /^listening on (http:\/\/127\.0\.0\.1:(\d+))$/.exec(first);
    assert.ok(match, first);
    const base = match[1]!;
    const fixtureKey = readFileSync(join(fixtures, "manifest-test-key.pub"), "utf8").trim();
    assert.equal((await call(base, "GET", "/v1/.well-known/jwks.json")).body.keys[0].x, fixtureKey);
    assert.equal(readFileSync(join(data, "manifest-public-key.txt"), "utf8").trim(), fixtureKey);
    assert.equal(statSync(join(data, "manifest-key.pem")).mode & 0o777, 0o600);
    child.kill("SIGTERM");
    assert.equal(await exited, 0);
  });

  test("has no test control without --test", async () => {
    const plain = await startTestService({ test: false });
    try {
      assert.equal((await call(plain.base, "POST", "/__test/reset")).status, 404);
    } finally {
      await plain.close();
    }
  });

  test("that cannot take its port says why in one line", async () => {
    const taken = createServer();
    await new Promise<void>((resolve) => taken.listen(0, "127.0.0.1", resolve));
    const port = (taken.address() as AddressInfo).port;
    try {
      const child = spawn(script, ["--port", String(port), "--data", dataDir()], {
        stdio: ["ignore", "pipe", "pipe"],
      });
      let errors = "";
      child.stderr!.on("data", (chunk: Buffer) => (errors += chunk.toString()));
      const code = await new Promise((resolve) => child.once("close", resolve));
      assert.equal(code, 1);
      assert.equal(errors, `demo service failed to start: port ${port} on 127.0.0.1 is already in use\n`);
    } finally {
      taken.close();
    }
  });

  test("refuses an unknown argument", async () => {
    const child = spawn(script, ["--nope"], { stdio: "ignore" });
    assert.equal(await new Promise((resolve) => child.once("exit", resolve)), 2);
  });
});
