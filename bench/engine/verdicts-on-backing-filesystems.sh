#!/usr/bin/env bash
# Runs the engine's verdict comparison (a run's compressor against the block
# comparison alone, file by file: EngineSpaceTest.EveryFileRefused...) with
# the volume's backing folder on each file system a loop device can hold
# here, as root:
#
#   bench/engine/verdicts-on-backing-filesystems.sh [--work DIR] BUILD [BUILD ...]
#     --work DIR       scratch folder for the images and mounts (default
#                      /tmp/brisma-verdicts)
#     --filesystems L  the file systems (default "ext4 xfs btrfs"), each made
#                      with its mkfs defaults on a 2 GiB sparse image
#
# Each BUILD is a build directory holding
# tests/compression/compression_volume_tests. Prints per build and file
# system the test's verdict line ("verdicts N: compressed C, left L (E of
# them before a work file)") and how many verdicts differed (0 when the
# test passed).
set -euo pipefail

work=/tmp/brisma-verdicts
filesystems="ext4 xfs btrfs"
while [[ $# -gt 0 ]]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --filesystems) filesystems=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 1 ]]; then
  sed -n '2,18p' "$0" >&2
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "needs root: it makes and mounts loop devices" >&2
  exit 2
fi

mkdir -p "$work"
work=$(realpath "$work")
mounted=""
loop=""
cleanup() {
  if [[ -n $mounted ]]; then umount "$mounted" || umount -l "$mounted" || true; fi
  if [[ -n $loop ]]; then losetup -d "$loop" || true; fi
  mounted=""
  loop=""
}
trap cleanup EXIT

for fs in $filesystems; do
  if ! command -v "mkfs.$fs" >/dev/null; then
    echo "$fs: no mkfs.$fs here, left out"
    continue
  fi
  image=$work/$fs.img
  rm -f "$image"
  truncate -s 2G "$image"
  "mkfs.$fs" -q "$image" >/dev/null 2>&1 || "mkfs.$fs" "$image" >/dev/null
  loop=$(losetup -f --show "$image")
  mkdir -p "$work/$fs"
  mount "$loop" "$work/$fs"
  mounted=$work/$fs
  mkdir -p "$work/$fs/tmp"
  for build in "$@"; do
    out=$work/$fs-$(basename "$(dirname "$(realpath "$build")")").txt
    TMPDIR=$work/$fs/tmp "$build/tests/compression/compression_volume_tests" \
      --gtest_filter='EngineSpaceTest.EveryFileRefused*' >"$out" 2>&1 || true
    line=$(grep -a '^verdicts ' "$out" || echo "no verdict line (see $out)")
    differed=$({ grep -a -A1 'Google Test trace:' "$out" || true; } | { grep -ao 'order [0-9]*: .*' || true; } |
      sort -u | wc -l)
    printf '%-6s %-40s %s; differed %d\n' "$fs" "$build" "$line" "$differed"
  done
  cleanup
  rm -f "$image"
done
