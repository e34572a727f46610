#!/usr/bin/env bash
# Builds the LZFSE fuzz target with clang's libFuzzer, AddressSanitizer and
# UBSan into build-fuzz/ and runs it for a bounded time over a scratch copy of
# fuzz/corpus/ (the checked-in corpus is never modified).
# Usage: scripts/fuzz.sh [seconds]   (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-40}
out=build-fuzz
mkdir -p "$out"

sources=(src/compression/codec/*.cpp fuzz/LZFSEDecodeFuzzer.cpp)
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "${sources[@]}" -o "$out/lzfse-fuzzer"

corpus=$(mktemp -d "$out/corpus.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/* "$corpus"/
"$out/lzfse-fuzzer" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$out/" "$corpus"
