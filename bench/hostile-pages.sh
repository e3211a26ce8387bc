#!/usr/bin/env bash
# How long the launcher's pages keep the page's script thread busy while
# they open with hostile or broken service data (5,000-item lists, 2 MB
# titles, names of a million characters), in Debian's chromium and in
# WebKitGTK, the launcher's own engine, in one private session
# (scripts/test-session.sh gives WebKitGTK its display). See
# launcher/web/bench/hostile-pages.mjs.
#
#   bench/hostile-pages.sh                  # every case, once per engine
#   RUNS=3 bench/hostile-pages.sh store     # the store's cases, three times each
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

if [ "${QUARVEL_IN_TEST_SESSION:-}" != 1 ]; then
  (cd launcher/web && npm run build >/dev/null)
  exec scripts/test-session.sh "$0" "$@"
fi

work=$(mktemp -d /tmp/quarvel-hostile-pages-XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/plain-webview" bench/plain-webview.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) 2>/dev/null
QUARVEL_PLAIN_WEBVIEW="$work/plain-webview" node launcher/web/bench/hostile-pages.mjs "$@"
