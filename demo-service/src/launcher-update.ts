// The launcher's own update: the update endpoint, signed packages in the
// minisign format, and the always-current download link.
import { createHash, createPrivateKey, sign, type KeyObject } from "node:crypto";
import { readFileSync } from "node:fs";
import { ApiError, CORS_HEADERS, notFound, sendBytes, type Router } from "./http.ts";
import type * as Api from "../../launcher/web/src/api/types.ts";
import type { LauncherPackage, Service } from "./service.ts";

export interface MinisignKey {
  keyId: Buffer;
  privateKey: KeyObject;
}

// PKCS#8 wrapping of a raw 32-byte Ed25519 seed.
const PKCS8_ED25519_PREFIX = Buffer.from("302e020100300506032b657004220420", "hex");

/** Reads an unencrypted minisign secret-key file. */
export function readMinisignSecretKey(fileText: string): MinisignKey {
  const line = fileText.split("\n")[1]?.trim() ?? "";
  const raw = Buffer.from(line, "base64");
  if (raw.length !== 158 || raw.toString("latin1", 0, 2) !== "Ed") throw new Error("not a minisign secret key");
  if (raw.readUInt16BE(2) !== 0) throw new Error("encrypted minisign secret keys are not supported");
  const keyId = raw.subarray(54, 62);
  const seed = raw.subarray(62, 94);
  return { keyId: Buffer.from(keyId), privateKey: createPrivateKey({ key: Buffer.concat([PKCS8_ED25519_PREFIX, seed]), format: "der", type: "pkcs8" }) };
}

/** A prehashed minisign signature file for `data`. */
export function minisignSignature(data: Buffer, key: MinisignKey, trustedComment: string): string {
  const digest = createHash("blake2b512").update(data).digest();
  const signature = sign(null, digest, key.privateKey);
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment, "utf8")]), key.privateKey);
  return (
    "untrusted comment: signature from the Quarvel demo service\n" +
    `${Buffer.concat([Buffer.from("ED", "latin1"), key.keyId, signature]).toString("base64")}\n` +
    `trusted comment: ${trustedComment}\n` +
    `${global.toString("base64")}\n`
  );
}

function versionParts(text: string): { parts: number[]; pre: string } | null {
  const match = /^v?(\d+)\.(\d+)\.(\d+)(?:-([^+]*))?(?:\+.*)?$/.exec(text);
  return match ? { parts: [Number(match[1]), Number(match[2]), Number(match[3])], pre: match[4] ?? "" } : null;
}

/** True when `candidate` is a newer semantic version than `current`. */
export function isNewer(candidate: string, current: string): boolean {
  const a = versionParts(candidate);
  const b = versionParts(current);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) if (a.parts[i] !== b.parts[i]) return a.parts[i]! > b.parts[i]!;
  if ((a.pre === "") !== (b.pre === "")) return a.pre === "";
  return a.pre > b.pre;
}

export function updaterKey(service: Service, name: string): MinisignKey {
  const cached = service.updaterKeyCache.get(name);
  if (cached) return cached;
  const path = service.options.updaterKeys[name];
  if (!path) throw new ApiError(422, "validation_error", `Неизвестный ключ подписи «${name}»`);
  const key = readMinisignSecretKey(readFileSync(path, "utf8"));
  service.updaterKeyCache.set(name, key);
  return key;
}

export function makePackage(
  service: Service,
  fields: { version: string; notes: string; bytes: Buffer; keyName: string; target: string | null },
): LauncherPackage {
  const id = createHash("sha256").update(fields.bytes).update(fields.version).digest("hex").slice(0, 16);
  const pubDate = new Date().toISOString().replace(/\.\d{3}Z$/, "Z");
  const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:quarvel-${fields.version}\tprehashed`;
  return {
    id,
    version: fields.version,
    notes: fields.notes,
    pub_date: pubDate,
    bytes: fields.bytes,
    signature: Buffer.from(minisignSignature(fields.bytes, updaterKey(service, fields.keyName), comment), "utf8").toString("base64"),
    target: fields.target,
  };
}

const PLACEHOLDER = `Quarvel — демо-сборка лаунчера.
Этот файл отдаёт локальный демо-сервис вместо установщика.
`;

export function registerLauncherRoutes(router: Router, service: Service) {
  router.on("GET", "/v1/launcher/update/:platform/:version", (r) => {
    const offer = service.launcherUpdate;
    if (!offer || (offer.target !== null && offer.target !== r.params.platform) || !isNewer(offer.version, r.params.version!)) {
      return { status: 204 };
    }
    return {
      status: 200,
      json: {
        version: offer.version,
        notes: offer.notes,
        pub_date: offer.pub_date,
        url: `${r.origin}/v1/launcher/packages/${offer.id}`,
        signature: offer.signature,
      } satisfies Api.LauncherUpdate,
    };
  });

  router.on("GET", "/v1/launcher/packages/:id", (r) => {
    const offer = service.launcherUpdate;
    if (!offer || offer.id !== r.params.id) throw notFound("Пакет не найден");
    sendBytes(r.res, 200, "application/octet-stream", offer.bytes, {
      "Content-Disposition": `attachment; filename="quarvel-${offer.version}"`,
    });
    return { handled: true };
  });

  router.on("GET", "/v1/launcher/download", (r) => {
    const offer = service.launcherUpdate;
    if (offer) {
      r.res.writeHead(302, { ...CORS_HEADERS, Location: `${r.origin}/v1/launcher/packages/${offer.id}`, "Content-Length": "0" });
      r.res.end();
    } else {
      sendBytes(r.res, 200, "text/plain; charset=utf-8", PLACEHOLDER, {
        "Content-Disposition": 'attachment; filename="quarvel-launcher-demo.txt"',
      });
    }
    return { handled: true };
  });
}
