#!/usr/bin/env bash
# Installs what is missing, builds Brisma twice (warnings as errors; and with
# AddressSanitizer + UBSan) and runs every test. Exit status is CTest's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DBRISMA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DBRISMA_WERROR=ON -DBRISMA_SANITIZE=ON \
      -DBRISMA_GUI=OFF -DBRISMA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"

status=0
echo "== Sanitizer build (non-GUI tests)"
(cd build-asan && ctest --output-on-failure -j "$jobs" -LE gui --timeout 600) || status=1
if [[ -x scripts/fuzz.sh ]]; then
  echo "== Fuzzing (bounded)"
  bash scripts/fuzz.sh || status=1
fi
echo "== Release build (all tests)"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
exit $status
