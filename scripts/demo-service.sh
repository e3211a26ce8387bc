#!/usr/bin/env bash
# Starts the local demo service (see demo-service/README.md):
#   scripts/demo-service.sh [--port N] [--data DIR] [--test] [--game-program PATH]
# Its first line on standard output is "listening on http://127.0.0.1:PORT".
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
dir="$(cd "$(dirname "$0")/../demo-service" && pwd)"
if [ ! -f "$dir/node_modules/tsx/dist/loader.mjs" ]; then
  echo "demo service: its npm packages are missing; run scripts/setup.sh (or npm ci in demo-service/)" >&2
  exit 1
fi
# One node process, so that SIGTERM and SIGINT reach the service itself.
exec node --import "file://$dir/node_modules/tsx/dist/loader.mjs" "$dir/src/main.ts" "$@"
