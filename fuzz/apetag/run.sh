#!/usr/bin/env bash
# Builds the APEv2 tag reader's fuzz target with clang and runs it.
#   fuzz/apetag/run.sh [RUNS | --seconds N] [extra libFuzzer options...]
# RUNS inputs (default 3000000), or as many as fit in N seconds (see ../fuzz-target.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../fuzz-target.sh"
fuzz_prepare apetag 3000000 "$@"
# A few seeds: a tag with header and footer before an ID3v1 tag, and a headerless APEv1 tag.
python3 - "$corpus" <<'PY'
import struct, sys, os
def item(k, v, f=0): return struct.pack('<II', len(v), f) + k + b'\0' + v
def tag(items, version=2000, header=True):
    body = b''.join(items); size = len(body) + 32; n = len(items)
    blk = lambda flags: b'APETAGEX' + struct.pack('<IIII', version, size, n, flags) + b'\0' * 8
    return (blk(0xA0000000) if header else b'') + body + blk(0x80000000 if header else 0)
audio = bytes(range(256)) * 2
id3 = b'TAG' + b'title'.ljust(125, b'\0')
seeds = {
  'v2_id3': audio + tag([item(b'Title', b'x'), item(b'SPONIT', b'1.22'), item(b'Cover', b'\0\1', 2)]) + id3,
  'v1': audio + tag([item(b'Artist', b'a')], 1000, False),
  'id3_only': audio + id3,
}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name), 'wb').write(data)
PY
fuzz_run apetag -dict="$here/apetag.dict" -max_len=4096
