#!/bin/sh
# Runs the stop command of the volume's user unit, as systemd would, against a
# volume mounted in a scratch folder that a program still uses: the stop must
# wait, leave the volume mounted meanwhile, and unmount once the program lets
# go; on a folder with nothing mounted it must end at once.
# sh CheckVolumeStop.sh <brisma-volume.service.in> <brisma-volume program>
set -u
unit=$1
volume=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The argument of `/bin/sh -c '...'` with systemd's "$$" turned into "$".
stop=$(sed -n "s/^ExecStop=\/bin\/sh -c '\(.*\)'\$/\1/p" "$unit" | sed 's/\$\$/$/g')
[ -n "$stop" ] || fail "the unit has no ExecStop=/bin/sh -c '...' line"

scratch=$(mktemp -d)
holder=
stopper=
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null
    [ -n "$stopper" ] && kill "$stopper" 2>/dev/null
    fusermount3 -u -z "$scratch/mount" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/backing" "$scratch/mount"

# Waits up to 20 s for a condition; the figure only bounds a broken run.
within() {
    tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ $tries -lt 200 ] || return 1
        sleep 0.1
    done
}

"$volume" "$scratch/backing" "$scratch/mount" || fail "brisma-volume did not start"
within 'mountpoint -q "$scratch/mount"' || fail "the volume never mounted"
echo content >"$scratch/mount/store"
# A program keeping a file open, as the window keeps its store.
sh -c 'exec 3<"$1"; exec sleep 60' sh "$scratch/mount/store" &
holder=$!
within '[ -n "$(ls -l /proc/$holder/fd 2>/dev/null | grep store)" ]' || fail "the holder never opened the file"

BRISMA_MOUNTPOINT="$scratch/mount" sh -c "$stop" 2>"$scratch/stop.err" &
stopper=$!
within 'grep -q busy "$scratch/stop.err"' || fail "the stop did not report the busy mount: $(cat "$scratch/stop.err")"
kill -0 "$stopper" 2>/dev/null || fail "the stop ended while the mount was busy"
mountpoint -q "$scratch/mount" || fail "the volume was unmounted under an open file"
[ "$(cat "$scratch/mount/store")" = content ] || fail "the open file's volume stopped serving"

kill "$holder"
wait "$holder" 2>/dev/null
holder=
within '! kill -0 "$stopper" 2>/dev/null' || fail "the stop did not end after the program let go"
wait "$stopper" || fail "the stop failed"
stopper=
mountpoint -q "$scratch/mount" && fail "the volume is still mounted"
[ "$(grep -c busy "$scratch/stop.err")" -eq 1 ] || fail "the busy mount was reported more than once"

BRISMA_MOUNTPOINT="$scratch/mount" sh -c "$stop" 2>/dev/null || fail "the stop failed on a folder with nothing mounted"
echo "1 passed, 0 failed"
