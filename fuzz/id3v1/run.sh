#!/usr/bin/env bash
# Builds the ID3v1 record reader's fuzz target with clang and runs it.
#   fuzz/id3v1/run.sh [RUNS | --seconds N] [extra libFuzzer options...]
# RUNS inputs (default 1000000), or as many as fit in N seconds (see ../fuzz-target.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../fuzz-target.sh"
fuzz_prepare id3v1 1000000 "$@"
# A few seeds: a file with a full record, the record alone, one byte short of a record, and a
# record whose fields run to their last byte.
python3 - "$corpus" <<'PY'
import os, sys
def record(title=b'title', artist=b'artist', album=b'album', year=b'2024', comment=b'comment', genre=12):
    pad = lambda b, n: b[:n].ljust(n, b'\0')
    return b'TAG' + pad(title, 30) + pad(artist, 30) + pad(album, 30) + pad(year, 4) + pad(comment, 30) + bytes([genre])
audio = bytes(range(256)) * 2
seeds = {
  'file': audio + record(),
  'alone': record(),
  'short': record()[1:],
  'full': record(b'T' * 30, b'A' * 30, b'B' * 30, b'1999', b'C' * 28 + b'\0\x07', 255),
}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name), 'wb').write(data)
PY
fuzz_run id3v1 -dict="$here/id3v1.dict" -max_len=1024
