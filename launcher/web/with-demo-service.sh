#!/usr/bin/env bash
# Runs a command against a fresh demo service in test mode, with its address
# in QUARVEL_DEMO_SERVICE:
#   launcher/web/with-demo-service.sh npx vitest run contract
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
root="$(cd "$(dirname "$0")/../.." && pwd)"
data=$(mktemp -d /tmp/quarvel-demo-XXXXXX)
out="$data/stdout"
mkfifo "$out"
"$root/scripts/demo-service.sh" --test --port 0 --data "$data/service" >"$out" &
service=$!
cleanup() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT
exec 3<"$out"
if ! read -r -t 60 first <&3; then
  echo "the demo service did not start" >&2
  exit 1
fi
# Keep reading its further lines so that it never blocks on a full pipe.
cat <&3 >/dev/null &
export QUARVEL_DEMO_SERVICE="${first#listening on }"
"$@"
