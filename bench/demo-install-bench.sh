#!/usr/bin/env bash
# The launcher's host installs the largest demo game (Iron Frontier, about
# 300 MiB at full size) from the demo service; in the same run curl fetches
# the same contents from the same content network. Both through the page
# cache, both with 6 parallel downloads, alternating, BENCH_RUNS times.
#
#   BUILD_DIR=build bench/demo-install-bench.sh
#
# Settings: BUILD_DIR (build; built with the test manifest key, as
# scripts/test.sh does), BENCH_DIR (/tmp/quarvel-demo-bench; the service's
# generated contents are kept and reused), BENCH_RUNS (3), BENCH_GAME
# (iron-frontier).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}
work=${BENCH_DIR:-/tmp/quarvel-demo-bench}
runs=${BENCH_RUNS:-3}
game=${BENCH_GAME:-iron-frontier}
hostctl=$root/$build/launcher/quarvel-hostctl
device=dev-0123456789abcdef0123456789abcdef

for tool in curl sha256sum python3 node; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x $hostctl ]] || { echo "missing: $hostctl (build the project first)" >&2; exit 1; }

mkdir -p "$work/service"
# The service signs with the key that test builds verify.
install -m 600 tests/fixtures/manifest-test-key.pem "$work/service/manifest-key.pem"
cp tests/fixtures/manifest-test-key.pub "$work/service/manifest-public-key.txt"

fifo=$work/service.out
rm -f "$fifo" && mkfifo "$fifo"
scripts/demo-service.sh --port 0 --data "$work/service" >"$fifo" 2>"$work/service.err" &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null || true' EXIT
exec 3<"$fifo"
read -r first <&3
url=${first#listening on }
[[ $url == http://127.0.0.1:* ]] || { echo "service did not start: $first" >&2; cat "$work/service.err" >&2; exit 1; }
cat <&3 >/dev/null &
echo "demo service at $url"

# Prints one value of the JSON on standard input, e.g. json 'v["access_token"]'.
json() { python3 -c 'import json, sys; v = json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }
token=$(curl -sf -X POST "$url/v1/auth/login" -H 'content-type: application/json' \
  -d "{\"login\":\"demo\",\"password\":\"quarvel-demo\",\"client\":\"launcher\",\"device_id\":\"$device\"}" | json 'v["access_token"]')
manifest() { curl -sf -H "Authorization: Bearer $token" "$url/v1/games/$game/branches/stable/manifest"; }

now() { date +%s.%N; }
declare -a ours peer peer_check

launcher_install() {
  local home=$work/home
  rm -rf "$home" && mkdir -p "$home/config" "$home/data"
  local line
  line=$(printf '{"id":1,"cmd":"install_game","args":{"manifest":%s,"publicKey":null,"verify":false}}' "$(manifest)")
  local start end answer
  start=$(now)
  answer=$(printf '%s\n' "$line" | XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data "$hostctl" | grep '"id":1')
  end=$(now)
  [[ $answer == *'"ok"'* ]] || { echo "install failed: $answer" >&2; exit 1; }
  ours+=("$(python3 -c "print($end - $start)")")
}

curl_fetch() {
  local out=$work/peer
  rm -rf "$out" && mkdir -p "$out"
  manifest | python3 -c '
import json, sys
m = json.load(sys.stdin)
base, query, out = m["cdn"]["base"], m["cdn"]["query"], sys.argv[1]
seen = set()
with open(out + ".cfg", "w") as cfg, open(out + ".sums", "w") as sums:
    for f in m["files"]:
        d = f["sha256"]
        if d in seen:
            continue
        seen.add(d)
        cfg.write(f"url = \"{base}/{d[:2]}/{d}?{query}\"\noutput = \"{out}/{d}\"\n")
        sums.write(f"{d}  {out}/{d}\n")
' "$out"
  local start mid end
  start=$(now)
  curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max 6 -K "$out.cfg"
  mid=$(now)
  split -n l/"$(nproc)" "$out.sums" "$out.part."
  ls "$out".part.* | xargs -P "$(nproc)" -I{} sha256sum --quiet -c {} >/dev/null
  end=$(now)
  rm -f "$out".part.*
  peer+=("$(python3 -c "print($mid - $start)")")
  peer_check+=("$(python3 -c "print($end - $start)")")
}

size=$(manifest | json 'sum(f["size"] for f in v["files"])')
echo "$game: $((size / 1048576)) MiB in $(manifest | json 'len(v["files"])') files"
# One round of each first, unmeasured: page cache and service warm.
launcher_install
curl_fetch
ours=() peer=() peer_check=()
for ((i = 0; i < runs; i++)); do
  launcher_install
  curl_fetch
done

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
m_ours=$(median "${ours[@]}")
m_peer=$(median "${peer[@]}")
m_check=$(median "${peer_check[@]}")
printf 'launcher install   %s s   (runs: %s)\n' "$m_ours" "${ours[*]}"
printf 'curl               %s s   (runs: %s)\n' "$m_peer" "${peer[*]}"
printf 'curl + sha256sum   %s s   (runs: %s)\n' "$m_check" "${peer_check[*]}"
python3 -c "print(f'ratio launcher / curl: {$m_ours / $m_peer:.2f}x; launcher / (curl + sha256sum): {$m_ours / $m_check:.2f}x')"
