#!/usr/bin/env python3
"""Generates a content-addressed release and its update for the install benchmark.

Writes into OUT:
  store/<first two hex digits>/<sha256>   every distinct content, as the content network serves it
  manifest-v1.json, manifest-v2.json      signed manifests; the cdn base holds the placeholder @BASE@
  contents-v1.txt, contents-update.txt    "<sha256> <size>" per distinct content to fetch (fresh / update)
  checksums-v1.txt                        "<sha256>  <path>" per manifest path of v1 (sha256sum format)
  params                                  the parameters the data was made with (reused when they match)

v2 gives 10 % of the distinct contents new bytes, drops 1 % of the paths and adds as many new ones.
"""

import base64
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

MIB = 1024 * 1024


def make_content(args):
    store, size, seed = args
    rng = random.Random(seed)
    digest = hashlib.sha256()
    fd, tmp = tempfile.mkstemp(dir=store)
    os.fchmod(fd, 0o644)  # the web server's workers read it as another user
    with os.fdopen(fd, "wb") as out:
        left = size
        while left:
            n = min(left, 4 * MIB)
            block = rng.randbytes(n)
            digest.update(block)
            out.write(block)
            left -= n
    sha = digest.hexdigest()
    os.makedirs(os.path.join(store, sha[:2]), exist_ok=True)
    os.replace(tmp, os.path.join(store, sha[:2], sha))
    return sha


def canonical(manifest):
    body = {
        "args": manifest["args"],
        "build": manifest["build_id"],
        "executable": manifest["executable"],
        "files": [{"path": f["path"], "sha256": f["sha256"], "size": f["size"]} for f in manifest["files"]],
        "game": manifest["game"],
        "version": manifest["version"],
    }
    return json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode()


def sign(manifest, key_pem, workdir):
    msg = os.path.join(workdir, "canonical.bin")
    with open(msg, "wb") as f:
        f.write(canonical(manifest))
    sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key_pem, "-in", msg],
                         check=True, capture_output=True).stdout
    manifest["signature"] = base64.urlsafe_b64encode(sig).rstrip(b"=").decode()


def main():
    out, key_pem, scale = sys.argv[1], sys.argv[2], float(sys.argv[3])
    many = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    params = f"scale={scale} many={many} v4\n"
    stamp = os.path.join(out, "params")
    if os.path.exists(stamp) and open(stamp).read() == params:
        return
    if os.path.exists(out):
        subprocess.run(["rm", "-rf", out], check=True)
    store = os.path.join(out, "store")
    os.makedirs(store)

    # (path, size) of every v1 path; every 20th medium or small path repeats an earlier content.
    rng = random.Random(1)
    big = max(1, int(512 * MIB * scale))
    medium = max(2, int(300 * scale))
    small = max(20, int(6000 * scale))
    plan = [("bin/game.pak", big, None)]
    plan += [(f"data/m{i // 50:02}/chunk-{i:04}.bin", 2 * MIB, None) for i in range(medium)]
    plan += [(f"assets/s{i // 200:02}/asset-{i:05}.dat", 64 * 1024, None) for i in range(small)]
    plan += [(f"assets/tiny/t{i // 1000:03}/x{i:06}.txt", 256, None) for i in range(many)]
    for i in range(1, len(plan)):
        if i % 20 == 0 and plan[i][1] != big:
            j = rng.randrange(1, i)
            if plan[j][1] == plan[i][1] and plan[j][2] is None:
                plan[i] = (plan[i][0], plan[i][1], j)

    unique = [i for i, p in enumerate(plan) if p[2] is None]
    jobs = [(store, plan[i][1], 1000 + i) for i in unique]
    with ProcessPoolExecutor() as pool:
        shas = dict(zip(unique, pool.map(make_content, jobs, chunksize=16)))
    files = []
    for i, (path, size, dup) in enumerate(plan):
        files.append({"path": path, "size": size, "sha256": shas[dup if dup is not None else i]})

    base = {"game": "bench", "branch": "main", "executable": "bin/game.pak", "args": ["--bench"],
            "cdn": {"base": "@BASE@", "query": "token=bench-secret&expires=9999999999", "expires": 9999999999}}
    v1 = dict(base, build_id="1", version="1.0.0", files=files, total_size=sum(f["size"] for f in files))

    # v2: new bytes for 10 % of the distinct contents (all paths carrying them follow), 1 % of paths
    # dropped and as many added.
    by_sha = {}
    for f in files:
        by_sha.setdefault(f["sha256"], []).append(f)
    distinct = sorted(by_sha)
    changed = rng.sample(distinct[1:] if len(distinct) > 1 else distinct, max(1, len(distinct) // 10))
    jobs = [(store, by_sha[sha][0]["size"], 500000 + n) for n, sha in enumerate(changed)]
    drop = set(rng.sample(range(1, len(files)), max(1, len(files) // 100)))
    added = [(f"assets/new/n{i:05}.dat", 64 * 1024) for i in range(len(drop))]
    jobs += [(store, size, 900000 + n) for n, (_, size) in enumerate(added)]
    with ProcessPoolExecutor() as pool:
        new = list(pool.map(make_content, jobs, chunksize=16))
    remap = dict(zip(changed, new))
    files2 = [dict(f, sha256=remap.get(f["sha256"], f["sha256"])) for n, f in enumerate(files) if n not in drop]
    files2 += [{"path": p, "size": s, "sha256": sha} for (p, s), sha in zip(added, new[len(changed):])]
    v2 = dict(base, build_id="2", version="1.1.0", files=files2, total_size=sum(f["size"] for f in files2))

    def contents(entries, skip=()):
        seen = {}
        for f in entries:
            if f["sha256"] not in skip:
                seen.setdefault(f["sha256"], f["size"])
        return "".join(f"{sha} {size}\n" for sha, size in seen.items())

    with tempfile.TemporaryDirectory() as work:
        for name, manifest in (("manifest-v1.json", v1), ("manifest-v2.json", v2)):
            sign(manifest, key_pem, work)
            with open(os.path.join(out, name), "w") as f:
                json.dump(manifest, f, ensure_ascii=False)
    with open(os.path.join(out, "contents-v1.txt"), "w") as f:
        f.write(contents(files))
    with open(os.path.join(out, "contents-update.txt"), "w") as f:
        f.write(contents(files2, skip={x["sha256"] for x in files}))
    with open(os.path.join(out, "checksums-v1.txt"), "w") as f:
        f.write("".join(f"{x['sha256']}  {x['path']}\n" for x in files))
    with open(stamp, "w") as f:
        f.write(params)


if __name__ == "__main__":
    main()
