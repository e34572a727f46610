#!/usr/bin/env bash
# Installs what is missing, builds Brisma and shows what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target brisma
./build/src/app/brisma --help
