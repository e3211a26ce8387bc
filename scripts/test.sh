#!/usr/bin/env bash
# Installs what is needed, checks the format (clang-format), lints (eslint)
# and type-checks (tsc) the sources, builds Quarvel twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer), lints the C++ of the plain
# build (clang-tidy) and runs every test suite, then runs each fuzz target
# for 20 seconds. Exits non-zero on any failure.
#
#   scripts/test.sh
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
test_key=$(cat tests/fixtures/manifest-test-key.pub)
updater_test_key=$(base64 -w0 tests/fixtures/updater-test-key.pub)
# The real-program session test offers an update from a demo service on this port.
update_endpoint='http://127.0.0.1:47163/v1/launcher/update/{{target}}-{{arch}}/{{current_version}}'

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DQUARVEL_MANIFEST_PUBLIC_KEY="$test_key" -DQUARVEL_UPDATER_PUBKEY="$updater_test_key" \
    -DQUARVEL_UPDATE_ENDPOINT="$update_endpoint" "$@"
  cmake --build "$dir" -j "$jobs"
  bash scripts/test-session.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== format =="
scripts/format.sh --check
echo "== eslint and TypeScript =="
for dir in launcher/web demo-service; do
  (cd "$dir" && npm exec --no -- eslint --max-warnings=0 .)
  # Every TypeScript project of the folder: the app, its browser tests, ...
  find "$dir" -name node_modules -prune -o -name 'tsconfig*.json' -print | sort |
    while read -r project; do (cd "$dir" && npm exec --no -- tsc --noEmit -p "${project#"$dir"/}"); done
done

echo "== plain build =="
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== clang-tidy =="
scripts/lint-cpp.sh build
echo "== sanitizer build =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON -DQUARVEL_BUILD_BENCH=OFF
echo "== fuzz targets =="
# From the committed seeds, about 20 s each, side by side as far as the
# processors go: long enough for a regression to show.
FUZZ_JOBS=$jobs bench/fuzz.sh 20
