#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the project's own
# C++ sources that a build compiles, side by side on every processor, and
# prints what it finds. Fails on any finding.
#
#   scripts/lint-cpp.sh [BUILD_DIR]    default: build (the plain build; its
#                                      compile_commands.json gives each
#                                      source's flags)
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing: configure that build first" >&2
  exit 1
fi
command -v clang-tidy >/dev/null || { echo "clang-tidy is needed (scripts/setup.sh installs it)" >&2; exit 1; }

# The sources git tracks (not those a build generates) that the build compiles.
sources=$(python3 - "$build/compile_commands.json" <<'PY'
import json, os, subprocess, sys
tracked = set(subprocess.run(["git", "ls-files", "-z"], capture_output=True, text=True, check=True).stdout.split("\0"))
root = os.getcwd()
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path in tracked:
        print(path)
PY
)
sources=$(printf '%s\n' "$sources" | sort -u)
echo "clang-tidy: $(printf '%s\n' "$sources" | wc -l) sources"

# Each source's findings are printed together once it is done. The build's
# gcc-only warning switches are unknown to clang and would be errors here.
printf '%s\n' "$sources" | xargs -r -n 1 -P "$(nproc)" sh -c '
  out=$(clang-tidy -p "$0" --quiet --warnings-as-errors="*" --extra-arg=-Wno-unknown-warning-option "$1" 2>&1) && exit 0
  printf "%s\n" "$out" | grep -v "^[0-9]* warnings\{0,1\}\( and [0-9]* errors\{0,1\}\)\{0,1\} generated\.$"
  exit 1' "$build" || { echo "clang-tidy found faults (see above)" >&2; exit 1; }
