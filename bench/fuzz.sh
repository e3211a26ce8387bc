#!/usr/bin/env bash
# Runs every fuzz target of fuzz/ for SECONDS, at most FUZZ_JOBS at a time
# (default 3), and prints executions and coverage per target. Builds the fuzz
# build (clang, libFuzzer, AddressSanitizer + UBSan) in FUZZ_BUILD_DIR
# (default build-fuzz) first. Each target starts from its committed seeds in
# fuzz/corpus/<target>/ plus what earlier runs found (kept in
# <build dir>/corpus/<target>/); a broken property or a sanitizer report leaves
# the input in <build dir>/findings/ and makes the script exit 1.
#
#   bench/fuzz.sh 600                   # ten minutes per target, three at a time
#   FUZZ_TARGETS="manifest settings" bench/fuzz.sh 60
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

seconds=${1:?usage: bench/fuzz.sh SECONDS}
jobs=${FUZZ_JOBS:-3}
build=${FUZZ_BUILD_DIR:-build-fuzz}

# -O1 with line tables only, as usual for fuzzing: quick to build, assertions kept.
cmake -S . -B "$build" -DQUARVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" >/dev/null

targets=${FUZZ_TARGETS:-$(cd fuzz && ls -d corpus/*/ | xargs -n1 basename)}
mkdir -p "$build/findings" "$build/logs"

run_target() {
  local target=$1
  local dict=fuzz/json.dict
  [ "$target" = handoff-request ] && dict=fuzz/http.dict
  mkdir -p "$build/corpus/$target"
  # Leaks are not looked for: detached workers of the host outlive a run by design.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz-$target" "$build/corpus/$target" "fuzz/corpus/$target" \
    -dict="$dict" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" >"$build/logs/$target.log" 2>&1
}

pids=()
names=()
for target in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_target "$target" &
  pids+=($!)
  names+=("$target")
done

status=0
printf '%-16s %12s %9s %7s %7s %7s  %s\n' target executions exec/s cov ft corpus result
for i in "${!pids[@]}"; do
  target=${names[$i]}
  log="$build/logs/$target.log"
  result=ok
  wait "${pids[$i]}" || { result="FAULT, see $log"; status=1; }
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  field() { sed -nE "s/.*[[:space:]]$1:[[:space:]]*([0-9]+).*/\1/p" <<<"$done_line"; }
  printf '%-16s %12s %9s %7s %7s %7s  %s\n' "$target" \
    "$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log")" \
    "$(sed -nE 's/^stat::average_exec_per_sec: +([0-9]+)/\1/p' "$log")" \
    "$(field cov)" "$(field ft)" "$(sed -nE 's/.*corp: ([0-9]+)\/.*/\1/p' <<<"$done_line")" "$result"
done
exit "$status"
