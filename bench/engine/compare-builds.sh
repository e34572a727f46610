#!/usr/bin/env bash
# Compares the engine of two or more builds on the runs users make,
# alternating builds round after round (A B C, then C B A, ...) so that the
# host's load falls on all alike:
#
#   bench/engine/compare-builds.sh [options] BUILD_A BUILD_B [BUILD_C ...]
#     --rounds N     rounds (default 8)
#     --every K      the tree takes every K-th file of its roots (default 4)
#     --roots "D..." folders the tree is taken from (default
#                    "/usr/share/doc /usr/include")
#     --big FILE     one large file compressed on its own (default: the
#                    largest file under /usr, at least 256 MiB; "" for none)
#     --work DIR     scratch folder (default /tmp/brisma-compare)
#     --reruns N     runs over the compressed tree per round (default 1)
#     --flush        keep the disk flushes (by default every flush is made a
#                    no-op in both the engine and the volume, so that the
#                    processor's work shows instead of the disk's)
#     --both         each round, the tree run with the flushes kept as users
#                    run it ("tree"), then on a fresh volume with them made
#                    no-ops ("tree-noflush"), big file and reruns with them
#                    kept
#
# Each BUILD is a build directory holding src/app/brisma,
# src/volume/brisma-volume and tools/register/brisma-register. Per round and
# build, a fresh backing folder gets the tree and the big file, the build's
# own volume mounts it in the background, and `brisma --auto-recompress`
# runs three times, each with a data folder of its own on the volume:
#   big    the big file's folder registered alone;
#   tree   the tree registered;
#   rerun  the same run again over the tree it has just compressed.
# Per run: wall seconds, the engine's user+system seconds, its minor page
# faults and peak resident size, the volume's processor seconds and what it
# wrote (write calls and MiB through write(2) and its kin, /proc/PID/io), and
# the run's own summary line. After the runs over the tree, once the volume
# is unmounted, the backing folder's blocks without the data folders
# ("backing ... kib=", what the tree takes on the disk, records and forks
# included).
# Prints every run, then per build and kind the median and range.
set -euo pipefail

rounds=8
every=4
roots="/usr/share/doc /usr/include"
big=auto
work=/tmp/brisma-compare
flush=false
both=false
reruns=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --roots) roots=$2; shift 2 ;;
    --big) big=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --reruns) reruns=$2; shift 2 ;;
    --flush) flush=true; shift ;;
    --both) both=true; flush=true; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 2 ]]; then
  sed -n '2,36p' "$0" >&2
  exit 2
fi
builds=()
for b in "$@"; do builds+=("$(realpath "$b")"); done
labels=(A B C D E F)
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work"
work=$(realpath "$work")
pristine=$work/pristine
mountpoint=$work/mnt
backing=$work/backing
results=$work/results.txt
: >"$results"

unmount() {
  if mountpoint -q "$mountpoint" 2>/dev/null; then
    fusermount3 -u "$mountpoint" 2>/dev/null || fusermount3 -uz "$mountpoint" || true
  fi
}
trap unmount EXIT
unmount

preload=""
no_flush=""
if ! $flush || $both; then
  cc -O2 -shared -fPIC -o "$work/no-flush.so" "$here/no-flush.c"
  no_flush=$work/no-flush.so
fi
if ! $flush; then
  preload=$no_flush
fi

# The tree, once: every K-th regular file of the roots in path order, hidden
# ones left out as the run leaves them out, times kept (the run leaves out
# files changed in the last half hour).
if [[ ! -f $work/tree.list ]]; then
  rm -rf "$pristine"
  mkdir -p "$pristine/tree" "$pristine/big"
  # shellcheck disable=SC2086
  find $roots -type f ! -path '*/.*' -size +0 -readable 2>/dev/null | LC_ALL=C sort |
    awk -v k="$every" 'NR % k == 1' >"$work/tree.list"
  tar --no-recursion -cf - -T "$work/tree.list" 2>/dev/null | tar -xf - -C "$pristine/tree"
  if [[ $big == auto ]]; then
    big=$(find /usr -type f -size +256M -printf '%s %p\n' 2>/dev/null | sort -n | tail -n1 | cut -d' ' -f2-)
  fi
  if [[ -n $big ]]; then
    cp -a "$big" "$pristine/big/"
  fi
fi
files=$(wc -l <"$work/tree.list")
tree_mib=$(du -sm "$pristine/tree" | cut -f1)
big_bytes=$(find "$pristine/big" -type f -printf '%s\n' | head -n1)
echo "tree: $files files, ${tree_mib} MiB (every ${every}th of $roots); big file: ${big_bytes:-none} bytes;" \
  "flushes: $($flush && echo kept || echo no-ops); cores: $(nproc)"

volume_pid() {  # the volume serving $backing
  pgrep -f -- "brisma-volume $backing $mountpoint" | head -n1
}

volume_cpu() {  # the processor seconds of the volume serving $backing so far
  awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.2f", ($12 + $13) / tck }' "/proc/$(volume_pid)/stat"
}

volume_writes() {  # "<write calls> <bytes written>" of the volume so far
  awk '$1 == "syscw:" { c = $2 } $1 == "wchar:" { b = $2 } END { print c, b }' "/proc/$(volume_pid)/io"
}

# One timed run of build $1, kind $2, round $3, with its data folder $4.
timed_run() {
  local build=$1 kind=$2 round=$3 data=$4 v0 v1 w0c w0b w1c w1b
  v0=$(volume_cpu)
  read -r w0c w0b <<<"$(volume_writes)"
  XDG_CONFIG_HOME=$work/config-$(basename "$(dirname "$build")")-$(basename "$build") XDG_DATA_HOME=$data \
    LD_PRELOAD=$preload /usr/bin/time -f '%e %U %S %R %M' -o "$work/time.txt" \
    "$build/src/app/brisma" --auto-recompress >"$work/run.txt" 2>&1 || true
  v1=$(volume_cpu)
  read -r w1c w1b <<<"$(volume_writes)"
  read -r wall user sys minor rss <"$work/time.txt"
  local line
  line=$(printf '%s %s round=%d wall=%.2f cpu=%.2f minflt=%d maxrss_mb=%.1f volume_cpu=%.2f volume_writes=%d volume_write_mib=%.1f load=%s' \
    "$label" "$kind" "$round" "$wall" "$(echo "$user + $sys" | bc)" "$minor" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "$v1 - $v0" | bc)" "$((w1c - w0c))" "$(echo "($w1b - $w0b) / 1048576" | bc -l)" \
    "$(cut -d' ' -f1 /proc/loadavg)")
  echo "$line" | tee -a "$results"
  grep -a '完了' "$work/run.txt" | sed 's/^/    /' || cat "$work/run.txt"
}

backing_size() {  # after the runs of kind $1 in round $2, the volume unmounted
  unmount
  printf '%s backing-%s round=%d kib=%d\n' "$label" "$1" "$2" \
    "$(du -sk --exclude='data-*' "$backing" | cut -f1)" | tee -a "$results"
}

fresh_volume() {  # a fresh backing folder with the tree, served by build $1
  unmount
  rm -rf "$backing"
  mkdir -p "$backing" "$mountpoint"
  cp -a "$pristine/tree" "$pristine/big" "$backing/"
  sync -f "$backing"
  LD_PRELOAD=$preload "$1/src/volume/brisma-volume" "$backing" "$mountpoint"
}

one_round() {
  local build=$1 round=$2
  fresh_volume "$build"
  local config=$work/config-$(basename "$(dirname "$build")")-$(basename "$build")
  mkdir -p "$config"
  if [[ -d $backing/big ]] && [[ -n $(ls "$backing/big") ]]; then
    XDG_CONFIG_HOME=$config XDG_DATA_HOME=$mountpoint/data-big \
      "$build/tools/register/brisma-register" "$mountpoint/big" >/dev/null
    timed_run "$build" big "$round" "$mountpoint/data-big"
  fi
  XDG_CONFIG_HOME=$config XDG_DATA_HOME=$mountpoint/data-tree \
    "$build/tools/register/brisma-register" "$mountpoint/tree" >/dev/null
  timed_run "$build" tree "$round" "$mountpoint/data-tree"
  for _ in $(seq 1 "$reruns"); do
    timed_run "$build" rerun "$round" "$mountpoint/data-tree"
  done
  backing_size tree "$round"
  if $both; then
    local kept=$preload
    preload=$no_flush
    fresh_volume "$build"
    XDG_CONFIG_HOME=$config XDG_DATA_HOME=$mountpoint/data-tree \
      "$build/tools/register/brisma-register" "$mountpoint/tree" >/dev/null
    timed_run "$build" tree-noflush "$round" "$mountpoint/data-tree"
    preload=$kept
    backing_size tree-noflush "$round"
  fi
  unmount
}

# The self-check runs once per build, before the timed rounds.
for b in "${!builds[@]}"; do
  label=warm-up
  one_round "${builds[$b]}" 0 >/dev/null
done
: >"$results"

for round in $(seq 1 "$rounds"); do
  order=()
  for b in "${!builds[@]}"; do
    if ((round % 2 == 1)); then order+=("$b"); else order=("$b" "${order[@]}"); fi
  done
  for b in "${order[@]}"; do
    label=${labels[$b]}
    one_round "${builds[$b]}" "$round"
  done
done

echo
for b in "${!builds[@]}"; do
  echo "${labels[$b]} = ${builds[$b]}"
done
echo "median [min .. max] over $rounds rounds ($reruns reruns each):"
for kind in big tree tree-noflush rerun; do
  for label in "${labels[@]:0:${#builds[@]}}"; do
    { grep "^$label $kind " "$results" || true; } | awk -v label="$label" -v kind="$kind" '
      function field(name,   i, kv) { for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] } }
      { n++; for (j = 1; j <= 8; j++) v[j, n] = field(names[j]) }
      BEGIN { split("wall cpu minflt maxrss_mb volume_cpu volume_writes volume_write_mib load", names, " ") }
      END {
        if (n == 0) exit
        line = sprintf("%-2s %-12s", label, kind)
        for (j = 1; j <= 8; j++) {
          m = 0; for (i = 1; i <= n; i++) a[i] = v[j, i]
          for (i = 1; i <= n; i++) for (k = i + 1; k <= n; k++) if (a[k] + 0 < a[i] + 0) { t = a[i]; a[i] = a[k]; a[k] = t }
          med = (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
          line = line sprintf("  %s %.2f [%.2f .. %.2f]", names[j], med, a[1], a[n])
        }
        print line
      }'
  done
done
