#!/usr/bin/env bash
# run.sh's build step with a stand-in cmake, in a log and on a terminal: a
# build whose dry run fails is built all the same, a build with nothing to do
# is left alone, and a failed build always ends with the line that says so
# and status 1. Usage: BuildProgramsTest.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A later run: build/ is configured already.
mkdir -p "$scratch/tree/scripts" "$scratch/tree/build" "$scratch/bin"
touch "$scratch/tree/build/build.ninja"
cp "$source_dir/scripts/build-programs.sh" "$scratch/tree/scripts/"
# The stand-in: configuring always works; the dry run and the build do what
# DRY_RUN and BUILD say; every build is noted in $scratch/builds.
cat > "$scratch/bin/cmake" <<'EOF'
#!/bin/sh
case "$*" in
  -S*) exit 0 ;;
  *" -- -n")
    case $DRY_RUN in
      fails) echo "ninja: error: unknown target 'brisma'" >&2; exit 1 ;;
      empty) echo "ninja: no work to do."; exit 0 ;;
      *) printf '[1/2] Building CXX object a.o\n[2/2] Linking CXX executable brisma\n'; exit 0 ;;
    esac ;;
  --build*)
    echo "$*" >> "$SCRATCH/builds"
    echo "[1/2] Building CXX object a.o"
    if [ "$BUILD" = fails ]; then echo "FAILED: a.o"; exit 1; fi
    echo "[2/2] Linking CXX executable brisma" ;;
esac
EOF
chmod +x "$scratch/bin/cmake"

failures=0
# check WHERE DRY_RUN BUILD STATUS BUILDS ANNOUNCED LAST: runs the step with
# its output in a log ("log") or on a pseudo-terminal ("terminal"), and
# compares its exit status, the number of builds it started, the line that
# announces the build ("" for none) and its last line ("" for no output at
# all; both extended regular expressions).
check() {
  local where=$1 dry=$2 build=$3 status=$4 builds=$5 announced=$6 last=$7
  local out=$scratch/out got=0 started=0 wrong=()
  rm -f "$scratch/builds"
  if [[ $where == terminal ]]; then
    DRY_RUN=$dry BUILD=$build script -qec "bash $scratch/tree/scripts/build-programs.sh" /dev/null \
      < /dev/null 2>&1 | tr -d '\r' > "$out" || got=$?
  else
    DRY_RUN=$dry BUILD=$build bash "$scratch/tree/scripts/build-programs.sh" > "$out" 2>&1 || got=$?
  fi
  [[ -f $scratch/builds ]] && started=$(wc -l < "$scratch/builds")
  [[ $got -eq $status ]] || wrong+=("exit status $got, not $status")
  [[ $started -eq $builds ]] || wrong+=("$started builds started, not $builds")
  if [[ -z $announced ]]; then
    ! grep -q '^== Building' "$out" || wrong+=("a build announced")
  else
    grep -qE "$announced" "$out" || wrong+=("no line like $announced")
  fi
  if [[ -z $last ]]; then
    [[ ! -s $out ]] || wrong+=("some output")
  else
    tail -n 1 "$out" | grep -qE "$last" || wrong+=("the last line not like $last")
  fi
  if [[ ${#wrong[@]} -gt 0 ]]; then
    failures=$((failures + 1))
    echo "FAILED: $where, dry run $dry, build $build: $(IFS=';'; echo "${wrong[*]}")"
    sed 's/^/  | /' "$out"
  else
    echo "ok: $where, dry run $dry, build $build"
  fi
}

export SCRATCH=$scratch PATH="$scratch/bin:$PATH"
building='^== Building brisma brisma-volume brisma-register'
built='^   built in [0-9]+ s$'
failed='^run\.sh: the build failed \(its output is above\)$'
for where in log terminal; do
  #     where    dry run build  status builds announced                 last line
  check "$where" counts  works  0      1      "$building: 2 steps$"     "$built"
  check "$where" counts  fails  1      1      "$building: 2 steps$"     "$failed"
  check "$where" empty   works  0      0      ""                        ""
  check "$where" fails   works  0      1      "$building$"              "$built"
  check "$where" fails   fails  1      1      "$building$"              "$failed"
done
[[ $failures -eq 0 ]]
