#!/usr/bin/env bash
# make-corpus.sh DIR
#   Builds the encoder benchmark's inputs from files found on a Debian
#   machine, 24 MiB each: text (package change logs), source code (C and C++
#   headers), JSON (generated, seeded), binaries (shared libraries) and
#   already-compressed data (gzip files). Then run: lzfse-encoder-bench DIR/*.
set -euo pipefail
dir=${1:?usage: make-corpus.sh DIR}
size=$((24 * 1024 * 1024))
mkdir -p "$dir"

# Every list is sorted so the same machine always gives the same bytes.
take() { head -c "$size" > "$dir/$1"; }
each() { find "$1" "${@:2}" -type f -print0 | sort -z; }

each /usr/share/doc -name '*.gz' | xargs -0 zcat 2>/dev/null | take text || true
each /usr/include -name '*.h' | xargs -0 cat 2>/dev/null | take source || true
each /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' | xargs -0 cat 2>/dev/null | take binary || true
each /usr/share/doc -name '*.gz' | xargs -0 cat 2>/dev/null | take compressed || true

python3 - "$size" > "$dir/json" <<'PY'
import json, random, sys
random.seed(27)
limit = int(sys.argv[1])
words = ("alpha beta gamma delta ready pending failed archive photo invoice report draft "
         "north south east west red green blue amber").split()
out, written, i = [], 0, 0
sys.stdout.write("[\n")
while written < limit:
    i += 1
    record = {
        "id": i,
        "uuid": "%08x-%04x-%04x-%04x-%012x" % tuple(random.getrandbits(b) for b in (32, 16, 16, 16, 48)),
        "name": " ".join(random.choice(words).title() for _ in range(random.randint(1, 3))),
        "email": "%s.%d@example.%s" % (random.choice(words), random.randint(1, 9999), random.choice(("com", "org", "net"))),
        "created": "2024-%02d-%02dT%02d:%02d:%02dZ" % (random.randint(1, 12), random.randint(1, 28),
                                                     random.randint(0, 23), random.randint(0, 59), random.randint(0, 59)),
        "active": random.random() < 0.7,
        "score": round(random.uniform(0, 100), 3),
        "tags": random.sample(words, random.randint(0, 4)),
        "location": {"lat": round(random.uniform(-90, 90), 6), "lon": round(random.uniform(-180, 180), 6)},
        "size": random.randint(0, 1 << 30),
        "status": random.choice(("ready", "pending", "failed")),
    }
    text = json.dumps(record, indent=2) + ",\n"
    sys.stdout.write(text)
    written += len(text)
sys.stdout.write("{}\n]\n")
PY
truncate -s "$size" "$dir/json"
ls -l "$dir"
