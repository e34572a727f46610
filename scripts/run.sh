#!/usr/bin/env bash
# Installs what is missing, builds Brisma and runs its main job on a ready
# example: a decmpfs volume is mounted in ./demo/, filled with sample files
# and registered; `brisma --auto-recompress` then compresses them with its
# data directory on that volume, prints its summary line, and every file is
# checked against the SHA-256 it had before. The volume is always unmounted
# at the end; ./demo/ keeps the example for opening the window on it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
bash scripts/build-programs.sh
log=$(mktemp)

brisma=$root/build/src/app/brisma
volume_program=$root/build/src/volume/brisma-volume
register=$root/build/tools/register/brisma-register

demo=$root/demo
backing=$demo/backing
mountpoint=$demo/volume
mounted=false
cleanup() {
  if $mounted; then
    fusermount3 -u "$mountpoint" 2>/dev/null || umount "$mountpoint" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap cleanup EXIT

# A fresh example on every run; a mount left by an interrupted run goes first.
if mountpoint -q "$mountpoint" 2>/dev/null; then
  fusermount3 -u "$mountpoint"
fi
rm -rf "$demo"
mkdir -p "$backing" "$mountpoint" "$demo/config"
"$volume_program" "$backing" "$mountpoint"
mounted=true

# Sample files: text, logs, CSV and JSON compress well; random bytes do not
# (they are recorded and skipped from then on); a file edited a minute ago
# is left alone for 30 minutes.
samples=$mountpoint/samples
mkdir -p "$samples/docs" "$samples/logs" "$samples/data"
# Documents: texts of the repository itself (nothing is read from outside it).
for f in "$root"/README.md "$root"/tests/data/lzfse-vectors/gpl-3-license.raw "$root"/src/*/*.cpp; do
  cp "$f" "$samples/docs/$(basename "$f").txt"
done
for day in 01 02 03 04 05 06 07; do
  awk -v d="$day" 'BEGIN { for (i = 0; i < 40000; i++)
    printf "2026-01-%s %02d:%02d:%02d INFO worker-%d request %d served in %d ms\n",
      d, (i / 3600) % 24, (i / 60) % 60, i % 60, i % 8, i, (i * 7) % 250 }' > "$samples/logs/server-$day.log"
done
awk 'BEGIN { print "id,name,quantity,price";
  for (i = 0; i < 120000; i++) printf "%d,item-%d,%d,%d.%02d\n", i, i % 500, i % 17, i % 90, i % 100 }' \
  > "$samples/data/inventory.csv"
awk 'BEGIN { print "[";
  for (i = 0; i < 30000; i++) printf "  {\"id\": %d, \"kind\": \"sample\", \"enabled\": %s},\n", i, (i % 2 ? "true" : "false");
  print "  {\"id\": -1}\n]" }' > "$samples/data/records.json"
head -c 1048576 /dev/urandom > "$samples/data/random.bin"
find "$samples" -type f -exec touch -d '2 hours ago' {} +
echo "edited just now" > "$samples/docs/draft.txt"

(cd "$samples" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$demo/before.sha256"
before_kib=$(du -sk "$samples" | cut -f1)

export XDG_DATA_HOME=$mountpoint/data
export XDG_CONFIG_HOME=$demo/config
echo "== Registering $samples"
"$register" "$samples"

echo "== brisma --auto-recompress"
status=0
"$brisma" --auto-recompress | tee "$log" || status=$?
after_kib=$(du -sk "$samples" | cut -f1)
echo "== Space on the volume: ${before_kib} KiB before, ${after_kib} KiB after"

echo "== Checking every file against its SHA-256 from before"
(cd "$samples" && sha256sum --quiet -c "$demo/before.sha256")
echo "All $(wc -l < "$demo/before.sha256") files read back identical."
# Why files did not shrink, counted on the samples: a file of one 4 KiB
# block takes a block however well it compresses (its compressed record
# alone takes one), so it is left as it is.
unshrunk=$(sed -n 's/.*縮まずスキップ \([0-9]*\).*/\1/p' "$log")
if [[ ${unshrunk:-0} -gt 0 ]]; then
  one_block=$(find "$samples" -type f -size +0c -size -4097c -mmin +30 | wc -l)
  one_block=$((one_block < unshrunk ? one_block : unshrunk))
  others=$((unshrunk - one_block))
  echo "$unshrunk files did not shrink (縮まずスキップ): $one_block of them fit in one 4 KiB block, which cannot" \
    "shrink$([[ $others -gt 0 ]] && echo "; $others $([[ $others -eq 1 ]] && echo holds || echo hold) random" \
      "bytes, which do not compress")."
fi

cleanup
mounted=false
# Quoted for the shell, so the commands work from a folder with blanks too.
q() { printf '%q' "$1"; }
cat <<EOF

The example stays in $demo (volume unmounted). To open the window on it:
  $(q "$volume_program") $(q "$backing") $(q "$mountpoint")
  XDG_DATA_HOME=$(q "$mountpoint/data") XDG_CONFIG_HOME=$(q "$demo/config") $(q "$brisma")
  fusermount3 -u $(q "$mountpoint")
EOF
exit $status
