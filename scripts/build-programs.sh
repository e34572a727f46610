#!/usr/bin/env bash
# The build step of scripts/run.sh, kept apart so that it can be tried with a
# stand-in cmake: configures build/ for the three programs the example uses
# and builds them, saying how many steps are left (nothing at all when there
# is nothing to do). It ends with status 0 only once the programs are built;
# otherwise it says what failed and ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${BRISMA_JOBS:-$(nproc)}
targets=(brisma brisma-volume brisma-register)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# failed WHAT: says that WHAT failed, its output above, and stops.
failed() {
  echo "run.sh: $1 failed (its output is above)" >&2
  exit 1
}
# quiet WHAT COMMAND...: runs COMMAND with its output kept aside, shown only
# when it fails.
quiet() {
  local what=$1
  shift
  if ! "$@" > "$log" 2>&1; then
    cat "$log" >&2
    failed "$what"
  fi
}
first=false
if [[ ! -f build/build.ninja ]]; then
  first=true
  echo "== Configuring the build in build/ (a minute at most)"
fi
# The example ends with the commands that open the window on it, so a build/
# configured without the windows gets them back.
quiet "configuring the build" cmake -S . -B build -G Ninja -DBRISMA_GUI=ON
# Ninja's dry run counts what is left to compile, so that a build with
# nothing to do says nothing. A dry run that fails counts nothing: the build
# runs all the same, and says what is wrong if it fails too.
counted=""
every=1
if plan=$(cmake --build build --target "${targets[@]}" -- -n 2>&1); then
  steps=$(grep -c '^\[' <<< "$plan" || true)
  [[ $steps -gt 0 ]] || exit 0
  counted=": $steps steps"
  every=$((steps >= 100 ? 1 : 10))
fi
echo "== Building ${targets[*]}$counted$($first && echo " (several minutes the first time)")"
built=$SECONDS
if [[ -t 1 ]]; then
  # On a terminal Ninja keeps its progress ("[done/all] step") on one line.
  cmake --build build -j "$jobs" --target "${targets[@]}" || failed "the build"
else
  # In a log, a line for each tenth of the way of a long build or one not
  # counted (a short one only says when it is done); all of Ninja's output
  # when it fails.
  tenths='/^\[[0-9]+\/[0-9]+\]/ { tenth = int($2 * 10 / $3 / every) * every
    if (tenth > shown) { shown = tenth; printf "   %d%% done\n", tenth * 10; fflush() } }'
  if ! cmake --build build -j "$jobs" --target "${targets[@]}" 2>&1 | tee "$log" |
    awk -v every="$every" -F'[][/]' "$tenths"; then
    cat "$log" >&2
    failed "the build"
  fi
fi
echo "   built in $((SECONDS - built)) s"
