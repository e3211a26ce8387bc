// Releases: the publisher's Ed25519 key pair, the canonical signed form of a
// manifest, and the file lists of the demo builds.
import { createPrivateKey, createPublicKey, generateKeyPairSync, sign, type KeyObject } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { BlobSpec, BlobStore } from "./blobs.ts";
import type { FileRef, Game } from "./world.ts";

export interface SigningKey {
  privateKey: KeyObject;
  /** The 43-character URL-safe Base64 public key. */
  publicKey: string;
}

/** The key pair in the data folder; made (private file 0600) when absent. */
export function loadOrCreateKey(dataDir: string): SigningKey {
  mkdirSync(dataDir, { recursive: true });
  const keyPath = join(dataDir, "manifest-key.pem");
  const publicPath = join(dataDir, "manifest-public-key.txt");
  let privateKey: KeyObject;
  if (existsSync(keyPath)) {
    privateKey = createPrivateKey(readFileSync(keyPath, "utf8"));
  } else {
    privateKey = generateKeyPairSync("ed25519").privateKey;
    writeFileSync(keyPath, privateKey.export({ format: "pem", type: "pkcs8" }) as string, { mode: 0o600 });
  }
  chmodSync(keyPath, 0o600);
  if (privateKey.asymmetricKeyType !== "ed25519") throw new Error(`${keyPath} is not an Ed25519 key`);
  const publicKey = createPublicKey(privateKey).export({ format: "jwk" }).x as string;
  const written = existsSync(publicPath) ? readFileSync(publicPath, "utf8").trim() : "";
  if (written !== publicKey) writeFileSync(publicPath, `${publicKey}\n`);
  return { privateKey, publicKey };
}

export interface SignedPart {
  game: string;
  build_id: string;
  version: string;
  executable: string;
  args: string[];
  files: { path: string; size: number | bigint; sha256: string }[];
}

// JSON.stringify escapes exactly the quote, the backslash and U+0000..U+001F
// (b, t, n, f, r in short form, the rest as \u00xx in lowercase) and writes
// every other character, '/' and U+007F included, as it is.
const str = (value: string) => JSON.stringify(value);

/** The compact text that a manifest's signature covers, as UTF-8 bytes. */
export function canonicalManifest(manifest: SignedPart): Buffer {
  const files = manifest.files
    .map((file) => `{"path":${str(file.path)},"sha256":${str(file.sha256)},"size":${BigInt(file.size).toString()}}`)
    .join(",");
  const text =
    `{"args":[${manifest.args.map(str).join(",")}],"build":${str(manifest.build_id)},` +
    `"executable":${str(manifest.executable)},"files":[${files}],"game":${str(manifest.game)},` +
    `"version":${str(manifest.version)}}`;
  return Buffer.from(text, "utf8");
}

/** Ed25519 signature over the canonical form, URL-safe Base64 without padding. */
export function signManifest(manifest: SignedPart, key: KeyObject): string {
  return sign(null, canonicalManifest(manifest), key).toString("base64url");
}

const FALLBACK_PROGRAM = `#!/bin/sh
# Stand-in for the demo game: shows what the launcher handed over, then waits.
echo "Quarvel demo game: $QUARVEL_GAME"
echo "service: $QUARVEL_API"
echo "hand-off: $QUARVEL_HANDOFF"
sleep "\${QUARVEL_DEMO_SECONDS:-10}"
`;

export interface ContentOptions {
  /** The demo game executable, or null for the shell-script stand-in. */
  gameProgram: string | null;
  /** Divides the sizes of the large data files (test mode keeps starts quick). */
  sizeDivisor: number;
}

const MIB = 1024 * 1024;

export function scaledSize(size: number, divisor: number): number {
  if (divisor <= 1 || size <= MIB) return size;
  return Math.max(4096, Math.floor(size / divisor / 4096) * 4096);
}

export const executablePath = (game: Game) => `bin/${game.slug}`;

/** The files of one build: the executable, the game's data files, a patch file and a version note. */
export function buildFiles(store: BlobStore, game: Game, branch: string, version: string, options: ContentOptions): FileRef[] {
  const program: BlobSpec = options.gameProgram
    ? { kind: "file", path: options.gameProgram }
    : { kind: "text", text: FALLBACK_PROGRAM };
  const specs: [string, BlobSpec][] = [
    [executablePath(game), program],
    ...game.content.map((file): [string, BlobSpec] => [
      file.path,
      { kind: "random", seed: `${game.slug}:${file.path}`, size: scaledSize(file.size, options.sizeDivisor) },
    ]),
    ["data/patch.bin", { kind: "random", seed: `${game.slug}:${version}:patch`, size: 256 * 1024 }],
    ["version.txt", { kind: "text", text: `${game.title} ${version} (${branch})\n` }],
  ];
  return specs.map(([path, spec]) => ({ path, ...store.ensure(spec) }));
}
