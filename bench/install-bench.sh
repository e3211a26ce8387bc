#!/usr/bin/env bash
# Install engine against plain tools, on one machine, in one run.
#
# A private nginx on 127.0.0.1 serves a generated, signed release by content
# digest. Measured for Quarvel (bench/quarvel-install): a fresh install
# (concurrency 6), a re-check of the unchanged install, a verify, an update in
# which 10 % of the contents changed, and an uninstall; then a re-check and a
# verify of an install of many tiny files, and the same fresh install and
# re-check through the host's install command (quarvel-hostctl, the road the
# window's bridge takes). Peers in the same run: curl --parallel-max 6 and
# aria2c -j6 downloads followed by a parallel sha256sum -c, a parallel
# sha256sum for the verify, rm -rf for the uninstall, and a bare stat walk
# (find -printf) of the many-files install for its re-checks.
#
#   bench/install-bench.sh                  # about 1.5 GiB plus 100,000 tiny files
#   BENCH_SCALE=0.1 bench/install-bench.sh  # a quick run
#
# Settings: BENCH_SCALE (1), BENCH_MANY (100000 x scale tiny files, 0 skips),
# BENCH_DIR (/tmp/quarvel-bench; the data is kept and reused), BUILD_DIR (build).
# All page-cache warm: every tool reads and writes through the same cache.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
root=$(pwd)

scale=${BENCH_SCALE:-1}
many=${BENCH_MANY:-$(python3 -c "print(int(100000 * $scale))")}
work=${BENCH_DIR:-/tmp/quarvel-bench}
build=${BUILD_DIR:-build}
jobs=$(nproc)
key_pem=$root/tests/fixtures/manifest-test-key.pem
key_pub=$(cat "$root/tests/fixtures/manifest-test-key.pub")

for tool in nginx curl aria2c sha256sum openssl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -DQUARVEL_MANIFEST_PUBLIC_KEY="$key_pub" >/dev/null
fi
cmake --build "$build" --target quarvel-install quarvel-hostctl -j "$jobs" >/dev/null
driver=$root/$build/bench/quarvel-install
hostctl=$root/$build/launcher/quarvel-hostctl

echo "generating the release (scale $scale) in $work/data ..."
mkdir -p "$work"
python3 bench/make-release.py "$work/data" "$key_pem" "$scale" 0
data=$work/data
if ((many > 0)); then
  python3 bench/make-release.py "$work/many" "$key_pem" 0 "$many"
fi

# --- nginx of our own, on a free loopback port --------------------------------
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ngx=$work/nginx
rm -rf "$ngx" && mkdir -p "$ngx/logs" "$ngx/tmp"
cat >"$ngx/nginx.conf" <<EOF
worker_processes 4;
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $ngx/tmp/body;
  proxy_temp_path $ngx/tmp/proxy;
  fastcgi_temp_path $ngx/tmp/fastcgi;
  uwsgi_temp_path $ngx/tmp/uwsgi;
  scgi_temp_path $ngx/tmp/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    location /c/ { alias $data/store/; }
    location /m/ { alias $work/many/store/; }
  }
}
EOF
nginx -p "$ngx" -c "$ngx/nginx.conf" -e "$ngx/logs/error.log"
stop_nginx() { [[ -f $ngx/nginx.pid ]] && kill "$(cat "$ngx/nginx.pid")" 2>/dev/null || true; }
trap stop_nginx EXIT

base=http://127.0.0.1:$port/c
for v in v1 v2; do sed "s|@BASE@|$base|" "$data/manifest-$v.json" >"$work/manifest-$v.json"; done
if ((many > 0)); then sed "s|@BASE@|http://127.0.0.1:$port/m|" "$work/many/manifest-v1.json" >"$work/many.json"; fi

# --- helpers --------------------------------------------------------------------
declare -A secs
now() { date +%s.%N; }
# timed NAME CMD...: runs CMD, keeps its wall time in secs[NAME].
timed() {
  local name=$1; shift
  local t0; t0=$(now)
  "$@"
  secs[$name]=$(python3 -c "print(f'{$(now) - $t0:.3f}')")
}
peak_rss=0
# ours NAME ARGS...: runs the driver, records wall time and peak RSS.
ours() {
  local name=$1; shift
  timed "$name" /usr/bin/time -f %M -o "$work/rss" "$driver" "$@" >"$work/$name.out"
  local rss; rss=$(cat "$work/rss")
  ((rss > peak_rss)) && peak_rss=$rss
  echo "  $name: ${secs[$name]} s, $(cat "$work/$name.out"), peak RSS $((rss / 1024)) MiB"
}
# Parallel sha256sum -c of a "digest  path" list, run in the given folder.
check_parallel() {
  local list=$1 dir=$2
  rm -rf "$work/chunks" && mkdir "$work/chunks"
  split -n "l/$((jobs * 4))" "$list" "$work/chunks/c"
  # A short list leaves some chunks empty, which sha256sum -c refuses.
  (cd "$dir" && find "$work/chunks" -type f -size +0c | xargs -P "$jobs" -n 1 sha256sum -c --quiet --strict)
}
# Peer download of a "digest size" list into a flat folder, then its parallel check.
curl_fetch() {
  local list=$1 out=$2
  rm -rf "$out" && mkdir -p "$out"
  awk -v b="$base" -v o="$out" '{ printf "url = \"%s/%s/%s?token=bench-secret&expires=9999999999\"\noutput = \"%s/%s\"\n", b, substr($1,1,2), $1, o, $1 }' \
    "$list" >"$work/curl.cfg"
  curl --silent --show-error --fail --parallel --parallel-max 6 -K "$work/curl.cfg" 2>"$work/curl.err" || { cat "$work/curl.err" >&2; return 1; }
  awk '{ print $1 "  " $1 }' "$list" >"$work/peer-sums.txt"
  check_parallel "$work/peer-sums.txt" "$out"
}
aria_fetch() {
  local list=$1 out=$2
  rm -rf "$out" && mkdir -p "$out"
  awk -v b="$base" '{ printf "%s/%s/%s?token=bench-secret&expires=9999999999\n  out=%s\n", b, substr($1,1,2), $1, $1 }' \
    "$list" >"$work/aria.txt"
  aria2c -q -j 6 -x 1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
    -d "$out" -i "$work/aria.txt"
  awk '{ print $1 "  " $1 }' "$list" >"$work/peer-sums.txt"
  check_parallel "$work/peer-sums.txt" "$out"
}
hash_tree() { (cd "$1" && awk '{ print $2 }' "$2" | xargs -P "$jobs" -n 64 sha256sum >/dev/null); }

game=$work/game
peer=$work/peer
rm -rf "$game" "$peer" "$work/peer-uninstall"

echo "Quarvel:"
ours fresh install "$work/manifest-v1.json" "$game" --concurrency 6 --key "$key_pub"
ours recheck install "$work/manifest-v1.json" "$game" --concurrency 6 --key "$key_pub"
ours verify install "$work/manifest-v1.json" "$game" --concurrency 6 --key "$key_pub" --verify
echo "peers:"
timed curl_fresh curl_fetch "$data/contents-v1.txt" "$peer"
timed aria_fresh aria_fetch "$data/contents-v1.txt" "$peer"
timed sha_verify hash_tree "$game" "$data/checksums-v1.txt"
echo "  curl+sha256sum ${secs[curl_fresh]} s, aria2c+sha256sum ${secs[aria_fresh]} s, sha256sum ${secs[sha_verify]} s"

echo "update:"
ours update install "$work/manifest-v2.json" "$game" --concurrency 6 --key "$key_pub"
timed curl_update curl_fetch "$data/contents-update.txt" "$peer"
echo "  curl+sha256sum of the new contents ${secs[curl_update]} s"

echo "uninstall:"
cp -a "$game" "$work/peer-uninstall"
sync  # both trees written back before either is removed
timed rm_uninstall rm -rf "$work/peer-uninstall"
ours uninstall uninstall "$game"
echo "  rm -rf ${secs[rm_uninstall]} s"
rm -rf "$peer"

# host NAME: one install_game call of the many-files release through
# quarvel-hostctl, with its own settings and library; records wall time and
# peak RSS like `ours`.
host() {
  local name=$1
  timed "$name" /usr/bin/time -f %M -o "$work/rss" env HOME="$work/host" XDG_CONFIG_HOME="$work/host/config" \
    XDG_DATA_HOME="$work/host/data" XDG_CACHE_HOME="$work/host/cache" "$hostctl" <"$work/many-request.json" \
    >"$work/$name.lines"
  grep '"id":1' "$work/$name.lines" >"$work/$name.out"
  local rss; rss=$(cat "$work/rss")
  host_rss[$name]=$rss
  echo "  $name: ${secs[$name]} s, $(cut -c1-120 "$work/$name.out"), peak RSS $((rss / 1024)) MiB"
}
declare -A host_rss

if ((many > 0)); then
  echo "many tiny files ($many):"
  rm -rf "$work/many-game"
  ours many_fresh install "$work/many.json" "$work/many-game" --concurrency 6 --key "$key_pub"
  ours many_recheck install "$work/many.json" "$work/many-game" --concurrency 6 --key "$key_pub"
  ours many_verify install "$work/many.json" "$work/many-game" --concurrency 6 --key "$key_pub" --verify
  timed many_stat_walk sh -c "find '$work/many-game' -type f -printf '%s %T@\n' >/dev/null"
  echo "  find -printf of the install: ${secs[many_stat_walk]} s"
  rm -rf "$work/many-game"

  echo "through the host (quarvel-hostctl install_game, concurrency 6):"
  rm -rf "$work/host" && mkdir -p "$work/host"
  python3 - "$work/many.json" "$work/many-request.json" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
request = {"id": 1, "cmd": "install_game", "args": {"manifest": manifest, "publicKey": None, "verify": False}}
with open(sys.argv[2], "w") as out:
    out.write(json.dumps(request, ensure_ascii=False, separators=(",", ":")) + "\n")
PY
  host host_fresh
  host host_recheck
  timed host_stat_walk sh -c "find '$work/host/data' -type f -printf '%s %T@\n' >/dev/null"
  echo "  find -printf of the install: ${secs[host_stat_walk]} s"
  rm -rf "$work/host"
fi

ratio() { python3 -c "print(f'{$1 / $2:.2f}x')"; }
echo
echo "== ratios (ours / peer; lower is better) =="
printf '%-34s %s\n' "fresh install / curl+sha256sum" "$(ratio "${secs[fresh]}" "${secs[curl_fresh]}")"
printf '%-34s %s\n' "fresh install / aria2c+sha256sum" "$(ratio "${secs[fresh]}" "${secs[aria_fresh]}")"
printf '%-34s %s\n' "verify / parallel sha256sum" "$(ratio "${secs[verify]}" "${secs[sha_verify]}")"
printf '%-34s %s\n' "re-check / verify" "$(ratio "${secs[recheck]}" "${secs[verify]}")"
printf '%-34s %s\n' "update / curl+sha256sum of new" "$(ratio "${secs[update]}" "${secs[curl_update]}")"
printf '%-34s %s\n' "uninstall / rm -rf" "$(ratio "${secs[uninstall]}" "${secs[rm_uninstall]}")"
if ((many > 0)); then
  printf '%-34s %s\n' "re-check / verify, $many files" "$(ratio "${secs[many_recheck]}" "${secs[many_verify]}")"
  printf '%-34s %s\n' "re-check / find -printf, $many" "$(ratio "${secs[many_recheck]}" "${secs[many_stat_walk]}")"
  printf '%-34s %s\n' "host re-check / find -printf" "$(ratio "${secs[host_recheck]}" "${secs[host_stat_walk]}")"
fi
echo "peak RSS of our engine runs: $((peak_rss / 1024)) MiB"
if ((many > 0)); then
  echo "peak RSS through the host, $many files: fresh install $((host_rss[host_fresh] / 1024)) MiB," \
    "re-check $((host_rss[host_recheck] / 1024)) MiB"
fi
