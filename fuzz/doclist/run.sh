#!/usr/bin/env bash
# Builds the document list reader's fuzz target with clang and runs it.
#   fuzz/doclist/run.sh [--seconds N] [RUNS] [extra libFuzzer options...]
#   --seconds N runs for a fixed time (libFuzzer's -max_total_time), as CI does; otherwise RUNS
#   inputs (default 200000).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build-fuzz-doclist}
limit=()
if [ "${1:-}" = "--seconds" ]; then
  limit=(-max_total_time="$2")
  shift 2
else
  limit=(-runs="${1:-200000}")
  shift || true
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" fuzz_doclist
corpus="$build/corpus"
mkdir -p "$corpus"
# Seeds: an empty file, a short one, one record of zeros with a partial tail, and a record whose
# short texts claim more than their fields hold, around GBK text and control characters.
python3 - "$corpus" <<'PY'
import os, struct, sys
rec = bytearray(2144)
rec[0] = 36; rec[1:37] = b'0F8FAD5B-D9CB-469F-A165-70867728950E'
title = '周末\t特价\x1b[31m'.encode('utf-16-le'); rec[40:40 + len(title)] = title
rec[284:288] = struct.pack('<i', -10); rec[296] = 95
odd = bytearray(rec); odd[0] = 255; odd[816 + 773] = 200; odd[816 + 774:816 + 776] = '男'.encode('gbk')
seeds = {'empty': b'', 'short': b'x' * 100, 'zeros_tail': bytes(2144) + b'tail', 'two': bytes(rec) + bytes(odd)}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name), 'wb').write(data)
PY
export QT_QPA_PLATFORM=offscreen
exec "$build/fuzz_doclist" "${limit[@]}" -max_len=8192 "$@" "$corpus"
