#!/usr/bin/env bash
# Installs what is needed, checks the format (clang-format), lints (eslint)
# and type-checks (tsc) the sources, builds Quarvel twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer), lints the C++ of the plain
# build (clang-tidy) and runs every test suite, then runs each fuzz target
# for 20 seconds. A stage that fails does not stop the others: the script
# runs them all, names the failed ones at the end and then exits non-zero.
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

failed=()
last_stage_failed=0

# Runs one stage (a function or command with its arguments) with errors
# ending that stage only; a failed stage is noted for the summary.
stage() {
  local name=$1 status
  shift
  echo "== $name =="
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  last_stage_failed=0
  if [ "$status" -ne 0 ]; then
    echo "== $name: failed (status $status) =="
    failed+=("$name")
    last_stage_failed=1
  fi
  return 0
}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DQUARVEL_MANIFEST_PUBLIC_KEY="$test_key" -DQUARVEL_UPDATER_PUBKEY="$updater_test_key" \
    -DQUARVEL_UPDATE_ENDPOINT="$update_endpoint" "$@"
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  bash scripts/test-session.sh ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

lint_web() {
  for dir in launcher/web demo-service; do
    (cd "$dir" && npm exec --no -- eslint --max-warnings=0 .)
    # Every TypeScript project of the folder: the app, its browser tests, ...
    find "$dir" -name node_modules -prune -o -name 'tsconfig*.json' -print | sort |
      while read -r project; do (cd "$dir" && npm exec --no -- tsc --noEmit -p "${project#"$dir"/}"); done
  done
}

# Builds and, when the build worked, tests one build folder.
build_and_test() {
  local title=$1 dir=$2
  shift 2
  stage "$title" configure_and_build "$dir" "$@"
  if [ "$last_stage_failed" -eq 1 ]; then
    echo "== $title tests: not run, the build failed =="
    failed+=("$title tests (not run)")
  else
    stage "$title tests" run_tests "$dir"
  fi
}

stage format scripts/format.sh --check
stage "eslint and TypeScript" lint_web
build_and_test "plain build" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage clang-tidy scripts/lint-cpp.sh build
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
build_and_test "sanitizer build" build-asan -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON -DQUARVEL_BUILD_BENCH=OFF
unset ASAN_OPTIONS UBSAN_OPTIONS
# From the committed seeds, about 20 s each, side by side as far as the
# processors go: long enough for a regression to show.
stage "fuzz targets" env FUZZ_JOBS="$jobs" bench/fuzz.sh 20

if [ "${#failed[@]}" -gt 0 ]; then
  echo "== failed stages: =="
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "== every stage passed =="
