#!/usr/bin/env bash
# Formats the project's C and C++ sources with clang-format and the
# repository's .clang-format.
#
#   scripts/format.sh            reformat every source in place
#   scripts/format.sh --check    list the sources that differ from the
#                                format and fail if there are any
#
# The sources are the C and C++ files git tracks. The output depends on the
# clang-format version: this is Debian 12's clang-format 14 (scripts/setup.sh).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^set -/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

mode=fix
case "${1:-}" in
  --check) mode=check ;;
  "") ;;
  *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
esac

command -v clang-format >/dev/null || { echo "clang-format is needed (scripts/setup.sh installs it)" >&2; exit 1; }
jobs=$(nproc)
sources() { git ls-files -z -- '*.c' '*.cc' '*.h'; }

if [ "$mode" = fix ]; then
  sources | xargs -0 -r -n 16 -P "$jobs" clang-format -i
  exit 0
fi

# clang-format names each place that differs; each file is listed once.
drifted=$(sources | xargs -0 -r -n 16 -P "$jobs" sh -c '
  out=$(clang-format --dry-run "$@" 2>&1) || { printf "%s\n" "$out" >&2; exit 1; }
  printf "%s\n" "$out" | sed -n "s/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p"' sh |
  sort -u)
if [ -n "$drifted" ]; then
  printf '%s\n' "$drifted"
  echo "$(printf '%s\n' "$drifted" | wc -l) of $(sources | tr -cd '\0' | wc -c) sources differ from .clang-format; run scripts/format.sh" >&2
  exit 1
fi
