#!/usr/bin/env bash
# Runs the engine of one build against the volume of another, as a user who
# installs a new build while the old volume keeps running does:
#
#   bench/engine/cross-builds.sh [--work DIR] ENGINE_BUILD VOLUME_BUILD
#
# Each BUILD is a build directory holding src/app/brisma,
# src/volume/brisma-volume and tools/register/brisma-register. Twice, with a
# self-check pass on record (recorded by the engine's build against its own
# volume, as the earlier nightly runs of a user did) and with fresh
# settings: ten text files are made on VOLUME_BUILD's volume, registered,
# and `brisma --auto-recompress` of ENGINE_BUILD runs with its data folder on
# that volume. Prints what the run printed, its exit status, and how many
# files were replaced (a new inode) or changed in content.
set -euo pipefail

work=/tmp/brisma-cross-builds
while [[ $# -gt 0 ]]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -ne 2 ]]; then
  echo "usage: $0 [--work DIR] ENGINE_BUILD VOLUME_BUILD" >&2
  exit 2
fi
engine=$(cd "$1" && pwd)
volume=$(cd "$2" && pwd)

mounted=""
cleanup() {
  if [[ -n $mounted ]]; then
    fusermount3 -u "$mounted" 2>/dev/null || true
  fi
}
trap cleanup EXIT

mount_volume() {  # BUILD BACKING MOUNTPOINT
  "$1/src/volume/brisma-volume" "$2" "$3"
  mounted=$3
}
unmount_volume() {
  fusermount3 -u "$mounted"
  mounted=""
}
# One line per file: name, inode, content digest.
snapshot() {
  (cd "$1" && find . -type f -print0 | sort -z |
    while IFS= read -r -d '' f; do echo "$f $(stat -c %i "$f") $(sha256sum < "$f" | cut -c1-16)"; done)
}

for record in yes no; do
  dir=$work/record-$record
  rm -rf "$dir"
  mkdir -p "$dir/backing" "$dir/mnt" "$dir/config"
  export XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/mnt/data
  if [[ $record == yes ]]; then
    # The engine's build proves itself on its own volume first: a pass on
    # record, as every user of Brisma so far has.
    mount_volume "$engine" "$dir/backing" "$dir/mnt"
    "$engine/src/app/brisma" --auto-recompress > "$dir/record.out" 2>&1 || true
    unmount_volume
  fi
  mount_volume "$volume" "$dir/backing" "$dir/mnt"
  mkdir -p "$dir/mnt/places"
  for i in $(seq 1 10); do
    awk -v n="$i" 'BEGIN { for (i = 0; i < 2000; i++) printf "file %d line %d of a text that compresses well\n", n, i }' \
      > "$dir/mnt/places/f$i.txt"
  done
  touch -d '2 hours ago' "$dir"/mnt/places/*
  "$engine/tools/register/brisma-register" "$dir/mnt/places" > /dev/null
  snapshot "$dir/mnt/places" > "$dir/before"
  status=0
  "$engine/src/app/brisma" --auto-recompress > "$dir/out" 2> "$dir/err" || status=$?
  snapshot "$dir/mnt/places" > "$dir/after"
  unmount_volume
  replaced=$(join <(cut -d' ' -f1,2 "$dir/before") <(cut -d' ' -f1,2 "$dir/after") | awk '$2 != $3' | wc -l)
  changed=$(join <(cut -d' ' -f1,3 "$dir/before") <(cut -d' ' -f1,3 "$dir/after") | awk '$2 != $3' | wc -l)
  echo "== pass on record: $record; engine $engine, volume $volume"
  sed 's/^/stdout: /' "$dir/out"
  sed 's/^/stderr: /' "$dir/err"
  echo "exit status $status; files replaced $replaced of 10, content changed $changed"
done
