#!/usr/bin/env bash
# The cost of the launcher's window against the floor of the platform, a
# plain WebKitGTK window showing an empty page, in one private session
# (scripts/test-session.sh: Xvfb, own HOME and D-Bus). Per subject and run:
#   first frame: from the start until the window shows the page's background
#                (bench/window-probe.c samples the window's pixels every 2 ms);
#   PSS:         proportional memory of the program and every process under it
#                (the web and network processes), 10 s after the start;
#   idle CPU:    their CPU time over the next 30 s, in % of one core.
# Subjects: Quarvel with the star field on, with it off (its settings file),
# and the plain window (bench/plain-webview.c). Both helpers are compiled here.
#
#   bench/window-cost.sh               # 3 runs per subject, about 7 minutes
#   RUNS=1 bench/window-cost.sh        # a quick look
#
# Settings: RUNS (3), BUILD_DIR (build; the program is built there if needed).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${QUARVEL_IN_TEST_SESSION:-}" != 1 ]; then
  build=${BUILD_DIR:-build}
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUARVEL_MANIFEST_PUBLIC_KEY="$(cat tests/fixtures/manifest-test-key.pub)" >/dev/null
  fi
  cmake --build "$build" --target quarvel -j "$(nproc)" >/dev/null
  export QUARVEL_BENCH_PROGRAM="$root/$build/launcher/quarvel"
  exec scripts/test-session.sh "$0" "$@"
fi

runs=${RUNS:-3}
work=$(mktemp -d /tmp/quarvel-window-cost-XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/window-probe" bench/window-probe.c $(pkg-config --cflags --libs x11)
cc -O2 -o "$work/plain-webview" bench/plain-webview.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) 2>/dev/null
ticks=$(getconf CLK_TCK)
settings_dir="$XDG_CONFIG_HOME/com.quarvel.launcher"
mkdir -p "$settings_dir"

# The process and everything below it.
tree() {
  local pids=("$1") i=0
  while ((i < ${#pids[@]})); do
    local parent=${pids[i]}
    for stat in /proc/[0-9]*/stat; do
      local fields
      fields=$(cat "$stat" 2>/dev/null) || continue
      fields=${fields##*) }
      set -- $fields
      [[ $2 == "$parent" ]] && pids+=("${stat//[^0-9]/}")
    done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}

# Total PSS in KiB; the share of each process goes to standard error.
pss_kib() {
  local total=0 pid value parts=""
  for pid in $(tree "$1"); do
    value=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${value:-0}))
    parts+=" $(cat "/proc/$pid/comm" 2>/dev/null)=$((${value:-0} / 1024))MiB"
  done
  echo "  PSS by process:$parts" >&2
  echo "$total"
}

cpu_ticks() {
  local total=0 pid fields
  for pid in $(tree "$1"); do
    fields=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    fields=${fields##*) }
    set -- $fields
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}

stop_tree() {
  local pid
  for pid in $(tree "$1"); do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  for pid in $(tree "$1"); do kill -9 "$pid" 2>/dev/null || true; done
}

# measure NAME PROGRAM [ARGS...]: one run; prints "first_ms pss_kib cpu_percent".
measure() {
  local started pid first
  started=$(date +%s.%N)
  read -r pid first < <("$work/window-probe" "$work/$1.log" "${@:2}")
  sleep "$(awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { d = 10 - (n - s); print (d > 0 ? d : 0) }')"
  local pss before after
  pss=$(pss_kib "$pid")
  before=$(cpu_ticks "$pid")
  sleep 30
  after=$(cpu_ticks "$pid")
  stop_tree "$pid"
  echo "$first $pss $(awk -v a="$after" -v b="$before" -v t="$ticks" 'BEGIN { printf "%.2f", 100 * (a - b) / t / 30 }')"
}

quarvel_settings() {
  # A closed loopback port as the service, so that nothing leaves the machine.
  printf '{"api_url": "http://127.0.0.1:9", "starfield": %s}\n' "$1" >"$settings_dir/settings.json"
}

declare -A results
subjects=("quarvel-starfield-on" "quarvel-starfield-off" "plain-webkitgtk")
for run in $(seq "$runs"); do
  for subject in "${subjects[@]}"; do
    case $subject in
      quarvel-starfield-on) quarvel_settings true; line=$(measure "$subject" "$QUARVEL_BENCH_PROGRAM") ;;
      quarvel-starfield-off) quarvel_settings false; line=$(measure "$subject" "$QUARVEL_BENCH_PROGRAM") ;;
      plain-webkitgtk) line=$(measure "$subject" "$work/plain-webview") ;;
    esac
    echo "run $run $subject: first frame ms, PSS KiB, idle CPU %: $line" >&2
    results[$subject]+="$line"$'\n'
  done
done

# Medians over the runs.
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
printf '\n%-24s %16s %12s %14s\n' subject "first frame ms" "PSS MiB" "idle CPU %"
for subject in "${subjects[@]}"; do
  data=${results[$subject]}
  first=$(cut -d' ' -f1 <<<"$data" | sed '/^$/d' | median)
  pss=$(cut -d' ' -f2 <<<"$data" | sed '/^$/d' | median)
  cpu=$(cut -d' ' -f3 <<<"$data" | sed '/^$/d' | median)
  printf '%-24s %16s %12s %14s\n' "$subject" "$first" "$(awk -v k="$pss" 'BEGIN { printf "%.1f", k / 1024 }')" "$cpu"
done
echo "(medians of $runs runs; Xvfb with Mesa llvmpipe; $(nproc) cores shared with whatever else runs)"
