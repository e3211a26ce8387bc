// Signed manifests and the content network: the canonical form against
// fixtures signed by other code, signatures against the served key, byte
// ranges, link expiry, throttling and cut connections.
import assert from "node:assert/strict";
import { createHash, createPrivateKey, createPublicKey, verify } from "node:crypto";
import { copyFileSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { parseRange } from "../src/cdn.ts";
import { canonicalManifest, loadOrCreateKey, signManifest } from "../src/releases.ts";
import { call, fixtures, settings, signIn, startTestService, suiteService, tempDir } from "./support.ts";

// Sizes in the fixtures go up to 2^64-1: read them as text and keep them exact.
const readFixture = (name: string) =>
  JSON.parse(readFileSync(join(fixtures, "manifests", name), "utf8").replace(/"size": (\d+)/g, '"size": "$1"'));

describe("canonical form and signature", () => {
  const names = readdirSync(join(fixtures, "manifests")).filter((f) => f.endsWith(".json"));

  test("match the fixtures signed independently, byte for byte", () => {
    assert.ok(names.length >= 2);
    const key = createPrivateKey(readFileSync(join(fixtures, "manifest-test-key.pem")));
    for (const name of names) {
      const manifest = readFixture(name);
      const canonical = readFileSync(join(fixtures, "manifests", name.replace(/\.json$/, ".canonical")));
      assert.ok(canonicalManifest(manifest).equals(canonical), name);
      assert.equal(signManifest(manifest, key), manifest.signature, name);
    }
  });

  test("a key pair copied into the data folder is used; a new one is made 0600 with its public text", () => {
    const data = tempDir("demo-key");
    copyFileSync(join(fixtures, "manifest-test-key.pem"), join(data, "manifest-key.pem"));
    assert.equal(loadOrCreateKey(data).publicKey, readFileSync(join(fixtures, "manifest-test-key.pub"), "utf8").trim());

    const fresh = tempDir("demo-key");
    const made = loadOrCreateKey(fresh);
    assert.equal(statSync(join(fresh, "manifest-key.pem")).mode & 0o777, 0o600);
    assert.equal(readFileSync(join(fresh, "manifest-public-key.txt"), "utf8").trim(), made.publicKey);
    assert.equal(loadOrCreateKey(fresh).publicKey, made.publicKey, "kept across starts");
  });
});

describe("byte ranges", () => {
  const cases: [string | undefined, number, ReturnType<typeof parseRange>][] = [
    [undefined, 100, null],
    ["bytes=0-9", 100, { start: 0, end: 9 }],
    ["bytes=90-", 100, { start: 90, end: 99 }],
    ["bytes=90-200", 100, { start: 90, end: 99 }],
    ["bytes=-10", 100, { start: 90, end: 99 }],
    ["bytes=-200", 100, { start: 0, end: 99 }],
    ["bytes=100-", 100, "unsatisfiable"],
    ["bytes=-0", 100, "unsatisfiable"],
    ["bytes=5-4", 100, null],
    ["bytes=0-1,5-6", 100, null],
    ["items=0-1", 100, null],
    ["bytes=abc", 100, null],
  ];
  for (const [header, size, expected] of cases) {
    test(`${header ?? "no header"} of ${size} bytes`, () => assert.deepEqual(parseRange(header, size), expected));
  }
});

describe("releases served", () => {
  const suite = suiteService();

  const manifest = async (slug = "orbit-arena", branch = "stable") =>
    (await call(suite.base, "GET", `/v1/games/${slug}/branches/${branch}/manifest`, { token: suite.token })).body;
  const fileUrl = (m: any, sha: string) => `${m.cdn.base}/${sha.slice(0, 2)}/${sha}?${m.cdn.query}`;

  test("manifests verify against the key-set key and carry real files with their digests", async () => {
    const m = await manifest();
    const keys = (await call(suite.base, "GET", "/v1/.well-known/jwks.json")).body.keys;
    const publicKey = createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: keys[0].x }, format: "jwk" });
    assert.ok(verify(null, canonicalManifest(m), publicKey, Buffer.from(m.signature, "base64url")));
    assert.ok(!verify(null, canonicalManifest({ ...m, version: "9.9.9" }), publicKey, Buffer.from(m.signature, "base64url")));
    assert.equal(m.total_size, m.files.reduce((sum: number, f: any) => sum + f.size, 0));
    assert.ok(m.files.some((f: any) => f.path === m.executable));
    for (const file of m.files) {
      const bytes = Buffer.from(await (await fetch(fileUrl(m, file.sha256))).arrayBuffer());
      assert.equal(bytes.length, file.size, file.path);
      assert.equal(createHash("sha256").update(bytes).digest("hex"), file.sha256, file.path);
    }
  });

  test("ranges are answered 206 with Content-Range, or 416 past the end", async () => {
    const m = await manifest();
    const file = m.files.find((f: any) => f.size > 1000);
    const url = fileUrl(m, file.sha256);
    const whole = Buffer.from(await (await fetch(url)).arrayBuffer());
    const part = await fetch(url, { headers: { range: "bytes=1000-" } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get("content-range"), `bytes 1000-${file.size - 1}/${file.size}`);
    assert.ok(Buffer.from(await part.arrayBuffer()).equals(whole.subarray(1000)));
    const past = await fetch(url, { headers: { range: `bytes=${file.size}-` } });
    assert.equal(past.status, 416);
    assert.equal(past.headers.get("content-range"), `bytes */${file.size}`);
  });

  test("links are refused 403 after their expiry, or when tampered with; a fresh manifest works again", async () => {
    const m = await manifest();
    const sha = m.files[0].sha256;
    const tampered = fileUrl(m, sha).replace(`expires=${m.cdn.expires}`, `expires=${m.cdn.expires + 3600}`);
    assert.equal((await fetch(tampered)).status, 403);
    assert.equal((await fetch(`${m.cdn.base}/${sha.slice(0, 2)}/${sha}`)).status, 403);
    assert.equal((await fetch(`${m.cdn.base.replace("orbit-arena", "iron-frontier")}/${sha.slice(0, 2)}/${sha}?${m.cdn.query}`)).status, 403);

    await settings(suite.base, { link_ttl_seconds: 0 });
    const stale = await manifest();
    const refused = await call(suite.base, "GET", new URL(fileUrl(stale, sha)).pathname + new URL(fileUrl(stale, sha)).search);
    assert.equal(refused.status, 403);
    assert.equal(refused.body.error, "link_expired");
    await settings(suite.base, { link_ttl_seconds: 60 });
    assert.equal((await fetch(fileUrl(await manifest(), sha))).status, 200);
  });

  test("an unknown digest is 404", async () => {
    const m = await manifest();
    assert.equal((await fetch(fileUrl(m, "ab".repeat(32)))).status, 404);
  });

  test("a slowdown and a cut after some bytes apply to downloads as set", async () => {
    const m = await manifest();
    const file = m.files.find((f: any) => f.size >= 256 * 1024);
    await settings(suite.base, { content: { bytes_per_second: 512 * 1024 } });
    const began = Date.now();
    await (await fetch(fileUrl(m, file.sha256), { headers: { range: `bytes=0-${256 * 1024 - 1}` } })).arrayBuffer();
    assert.ok(Date.now() - began >= 400, "256 KiB at 512 KiB/s takes about half a second");

    await settings(suite.base, { content: { bytes_per_second: 0, cut_after_bytes: 10_000 } });
    const short = await fetch(fileUrl(m, file.sha256), { headers: { range: "bytes=0-99" } });
    assert.equal((await short.arrayBuffer()).byteLength, 100, "a download shorter than the cut is whole and does not use it up");
    const cut = await fetch(fileUrl(m, file.sha256));
    assert.equal(cut.headers.get("content-length"), String(file.size));
    await assert.rejects(cut.arrayBuffer());
    const next = Buffer.from(await (await fetch(fileUrl(m, file.sha256))).arrayBuffer());
    assert.equal(next.length, file.size, "only the next download is cut");
  });

  test("a published build becomes the branch's manifest, sharing the unchanged files", async () => {
    const old = await manifest("iron-frontier", "stable");
    const published = await call(suite.base, "POST", "/__test/publish-build", { body: { game: "iron-frontier", branch: "stable", version: "1.4.3" } });
    assert.equal(published.status, 201);
    const next = await manifest("iron-frontier", "stable");
    assert.equal(next.version, "1.4.3");
    assert.notEqual(next.build_id, old.build_id);
    const changed = next.files.filter((f: any) => !old.files.some((o: any) => o.path === f.path && o.sha256 === f.sha256));
    assert.deepEqual(changed.map((f: any) => f.path).sort(), ["data/patch.bin", "version.txt"]);
    const game = (await call(suite.base, "GET", "/v1/games/iron-frontier", { token: suite.token })).body;
    assert.equal(game.branches.find((b: any) => b.name === "stable").build.version, "1.4.3");
  });

  test("the given game program is every release's executable", async () => {
    const program = join(fixtures, "manifest-test-key.pub"); // any file will do
    const other = await startTestService({ gameProgram: program });
    try {
      const own = (await signIn(other.base)).access_token;
      const m = (await call(other.base, "GET", "/v1/games/iron-frontier/branches/stable/manifest", { token: own })).body;
      const exe = m.files.find((f: any) => f.path === m.executable);
      assert.equal(exe.sha256, createHash("sha256").update(readFileSync(program)).digest("hex"));
    } finally {
      await other.close();
    }
  });
});
