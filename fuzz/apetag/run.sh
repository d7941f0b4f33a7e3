#!/usr/bin/env bash
# Builds the APEv2 tag reader's fuzz target with clang and runs it.
#   fuzz/apetag/run.sh [RUNS | --seconds N] [extra libFuzzer options...]
# RUNS inputs (default 3000000), or as many as fit in N seconds. A crash is kept in the build
# folder as crash-<hash> and fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build-fuzz-apetag}
limit=(-runs=3000000)
if [ "${1:-}" = --seconds ]; then
  limit=(-max_total_time="${2:?--seconds needs a number}")
  shift 2
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  limit=(-runs="$1")
  shift
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" fuzz_apetag
corpus="$build/corpus"
mkdir -p "$corpus"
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
exec "$build/fuzz_apetag" "${limit[@]}" -dict="$here/apetag.dict" -max_len=4096 \
  -artifact_prefix="$build/" -print_final_stats=1 "$@" "$corpus"
