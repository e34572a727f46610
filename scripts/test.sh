#!/usr/bin/env bash
# Installs what is missing, builds Brisma twice (warnings as errors; and with
# AddressSanitizer + UBSan) and runs every test: the non-GUI tests in the
# sanitizer build, a bounded fuzzing run, and all tests in the first build.
# Exit status is non-zero when any build, test run or the fuzzing fails.
#
# The phases overlap so that every core stays busy: the fuzzer and the
# sanitizer build start together, the sanitizer tests run as soon as their
# build is done, and the release build fills whatever CPU the others leave.
# The builds run niced (the release build more), so that the fuzzer still has
# a whole core for its fixed time and the test runs are not slowed by them.
# Each phase writes its own log, shown in one piece as the phase ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
start=$SECONDS
logs=$(mktemp -d)
set -m  # each phase in its own process group, so that an interrupted run stops all of them
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# phase NAME COMMAND...: runs COMMAND with its output in NAME's log, then
# records its exit status and the seconds it ended at.
phase() {
  local name=$1 rc=0
  shift
  echo "$((SECONDS - start))" > "$logs/$name.start"
  "$@" > "$logs/$name.log" 2>&1 || rc=$?
  echo "$((SECONDS - start))" > "$logs/$name.end"
  echo "$rc" > "$logs/$name.rc"
  return "$rc"
}
# skipped NAME WHY: records a phase that could not run.
skipped() {
  echo "$2" > "$logs/$1.log"
  echo "$((SECONDS - start))" | tee "$logs/$1.start" > "$logs/$1.end"
  echo 1 > "$logs/$1.rc"
}

echo "== Configuring (build, build-asan)"
cmake -S . -B build -G Ninja -DBRISMA_WERROR=ON -DBRISMA_DEBUG_INFO=lines >/dev/null
# Line tables are all the sanitizers' reports use; full debug information
# makes each file compile a tenth to a fifth slower.
cmake -S . -B build-asan -G Ninja -DBRISMA_WERROR=ON -DBRISMA_SANITIZE=ON -DBRISMA_DEBUG_INFO=lines \
      -DBRISMA_GUI=OFF -DBRISMA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null

order=(asan-build asan-tests fuzz release-build release-tests)
declare -A title=(
  [asan-build]="Sanitizer build"
  [asan-tests]="Sanitizer build (non-GUI tests)"
  [fuzz]="Fuzzing (bounded)"
  [release-build]="Release build"
  [release-tests]="Release build (all tests)"
)

if [[ -x scripts/fuzz.sh ]]; then
  phase fuzz bash scripts/fuzz.sh &
  pids+=($!)
else
  order=("${order[@]/fuzz/}")
fi

{
  if phase asan-build nice -n 5 cmake --build build-asan -j "$jobs"; then
    phase asan-tests bash -c "cd build-asan && ctest --output-on-failure -j $jobs -LE gui --timeout 600"
  else
    skipped asan-tests "Not run: the sanitizer build failed."
  fi
} &
pids+=($!)

{
  if phase release-build nice -n 10 cmake --build build -j "$jobs"; then
    # One test run at a time: the sanitizer tests finish first.
    while [[ ! -e $logs/asan-tests.rc ]]; do sleep 1; done
    phase release-tests bash -c "cd build && ctest --output-on-failure -j $jobs --timeout 600"
  else
    skipped release-tests "Not run: the release build failed."
  fi
} &
pids+=($!)

echo "== Building and testing in phases side by side; each phase's log shows when it ends" \
  "(the builds take several minutes the first time: a line each minute says where they are)"

# progress: one line naming the phases still running, a build with its
# Ninja count ("[done/all]").
progress() {
  local name step running=""
  for name in "${order[@]}"; do
    [[ -n $name && -e $logs/$name.start && ! -e $logs/$name.rc ]] || continue
    step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$logs/$name.log" 2>/dev/null | tail -n 1 || true)
    running+="${running:+, }${title[$name]}${step:+ $step}"
  done
  [[ -n $running ]] && echo "   $(((SECONDS - start) / 60)) min: running $running"
  return 0
}

# Shows each phase's log as soon as it has ended, in the order they end.
status=0
shown=()
next_progress=$((SECONDS + 60))
while :; do
  pending=0
  for name in "${order[@]}"; do
    [[ -n $name ]] || continue
    [[ " ${shown[*]} " == *" $name "* ]] && continue
    if [[ ! -e $logs/$name.rc ]]; then
      pending=1
      continue
    fi
    rc=$(<"$logs/$name.rc")
    echo "== ${title[$name]} (from $(<"$logs/$name.start") s to $(<"$logs/$name.end") s)"
    cat "$logs/$name.log"
    if [[ $rc -eq 0 ]]; then
      echo "-- ${title[$name]}: passed"
    else
      echo "-- ${title[$name]}: FAILED (exit status $rc)"
      status=1
    fi
    shown+=("$name")
  done
  [[ $pending -eq 0 ]] && break
  if [[ $SECONDS -ge $next_progress ]]; then
    progress
    next_progress=$((SECONDS + 60))
  fi
  sleep 2
done
wait
echo "== All phases done in $((SECONDS - start)) s: $([[ $status -eq 0 ]] && echo passed || echo FAILED)"
exit $status
