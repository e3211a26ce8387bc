#!/usr/bin/env bash
# Every script and quarvel-hostctl answer --help with their usage and do
# nothing else: each runs with a PATH that holds only bash, sed, cat and
# dirname, so a script that went on to build, install or start anything would
# fail.
#   tests/tools/help-test.sh HOSTCTL
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
hostctl=$1
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(command -v bash)" "$bin/bash"
for tool in sed cat dirname; do ln -s "$(command -v "$tool")" "$bin/$tool"; done

cd "$root"
failed=0
check() {
  local name=$1; shift
  local out
  local status=0
  out=$(env -i PATH="$bin" HOME="$bin" "$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then echo "FAIL $name: exit status $status: $out"; failed=1; return; fi
  if [ -z "$out" ]; then echo "FAIL $name: printed nothing"; failed=1; return; fi
  echo "ok   $name"
}

for script in scripts/*.sh bench/*.sh launcher/web/with-demo-service.sh; do
  for flag in --help -h; do
    check "$script $flag" "$bin/bash" "$root/$script" "$flag"
  done
done
check "quarvel-hostctl --help" "$hostctl" --help
exit $failed
