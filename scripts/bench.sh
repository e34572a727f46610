#!/usr/bin/env bash
# Builds in release mode and runs every benchmark program under bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISMA_GUI=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
for program in build-bench/bench/*/*-benchmarks; do
  echo "== ${program##*/}"
  "$program" "$@"
done
