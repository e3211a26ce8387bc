// The content files of the demo releases: stored on disk by SHA-256 digest,
// generated deterministically the first time and reused on later starts.
import { createCipheriv, createHash, randomBytes } from "node:crypto";
import {
  closeSync, existsSync, mkdirSync, openSync, readFileSync, renameSync, statSync, writeFileSync, writeSync,
} from "node:fs";
import { join } from "node:path";

export type BlobSpec =
  | { kind: "random"; seed: string; size: number }
  | { kind: "text"; text: string }
  | { kind: "file"; path: string };

export interface BlobRef {
  sha256: string;
  size: number;
}

const CHUNK = 1 << 20;

export class BlobStore {
  private readonly blobDir: string;
  private readonly indexPath: string;
  private index: Record<string, BlobRef>;

  constructor(dataDir: string) {
    const root = join(dataDir, "content");
    this.blobDir = join(root, "blobs");
    this.indexPath = join(root, "index.json");
    mkdirSync(this.blobDir, { recursive: true });
    this.index = {};
    if (existsSync(this.indexPath)) {
      try {
        this.index = JSON.parse(readFileSync(this.indexPath, "utf8")) as Record<string, BlobRef>;
      } catch {
        this.index = {};
      }
    }
  }

  /** Digest and size of the blob that `spec` describes, making it when it is not on disk. */
  ensure(spec: BlobSpec): BlobRef {
    const key = this.keyOf(spec);
    const known = this.index[key];
    if (known && this.present(known)) return known;
    const made = spec.kind === "random" ? this.writeRandom(spec.seed, spec.size) : this.writeBytes(this.bytesOf(spec));
    this.index[key] = made;
    writeFileSync(this.indexPath, JSON.stringify(this.index, null, 2));
    return made;
  }

  /** The file holding the blob with this digest, or null. */
  pathOf(sha256: string): string | null {
    if (!/^[0-9a-f]{64}$/.test(sha256)) return null;
    const path = join(this.blobDir, sha256);
    return existsSync(path) ? path : null;
  }

  private keyOf(spec: BlobSpec): string {
    switch (spec.kind) {
      case "random":
        return `random:${spec.seed}:${spec.size}`;
      case "text":
        return `text:${createHash("sha256").update(spec.text).digest("hex")}`;
      case "file": {
        const info = statSync(spec.path);
        return `file:${spec.path}:${info.size}:${info.mtimeMs}`;
      }
    }
  }

  private bytesOf(spec: Exclude<BlobSpec, { kind: "random" }>): Buffer {
    return spec.kind === "text" ? Buffer.from(spec.text, "utf8") : readFileSync(spec.path);
  }

  private present(ref: BlobRef): boolean {
    const path = this.pathOf(ref.sha256);
    return path !== null && statSync(path).size === ref.size;
  }

  private writeBytes(bytes: Buffer): BlobRef {
    const sha256 = createHash("sha256").update(bytes).digest("hex");
    const ref = { sha256, size: bytes.length };
    if (!this.present(ref)) this.commit(bytes, sha256);
    return ref;
  }

  private commit(bytes: Buffer, sha256: string) {
    const temp = join(this.blobDir, `.tmp-${randomBytes(6).toString("hex")}`);
    writeFileSync(temp, bytes);
    renameSync(temp, join(this.blobDir, sha256));
  }

  // AES-CTR over zeros keyed by the seed: fast, incompressible and the same on every machine.
  private writeRandom(seed: string, size: number): BlobRef {
    const key = createHash("sha256").update(`quarvel-demo-content:${seed}`).digest();
    const cipher = createCipheriv("aes-256-ctr", key, Buffer.alloc(16));
    const zeros = Buffer.alloc(CHUNK);
    const hash = createHash("sha256");
    const temp = join(this.blobDir, `.tmp-${randomBytes(6).toString("hex")}`);
    const fd = openSync(temp, "w");
    try {
      for (let left = size; left > 0; left -= CHUNK) {
        const chunk = cipher.update(zeros.subarray(0, Math.min(CHUNK, left)));
        hash.update(chunk);
        writeSync(fd, chunk);
      }
    } finally {
      closeSync(fd);
    }
    const sha256 = hash.digest("hex");
    renameSync(temp, join(this.blobDir, sha256));
    return { sha256, size };
  }
}
