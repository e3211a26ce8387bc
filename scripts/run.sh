#!/usr/bin/env bash
# Installs what is needed, builds Quarvel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BUILD_TESTS=OFF -DQUARVEL_BUILD_BENCH=OFF
cmake --build build-release -j "$(nproc)"

for program in build-release/launcher/quarvel build-release/launcher/quarvel-hostctl; do
  if [ -x "$program" ]; then exec "$program" "$@"; fi
done
echo "Built the install engine library: build-release/core/libquarvel_core.a"
