#!/usr/bin/env bash
# Builds the document list reader's fuzz target with clang and runs it.
#   fuzz/doclist/run.sh [RUNS | --seconds N] [extra libFuzzer options...]
# RUNS inputs (default 200000), or as many as fit in N seconds (see ../fuzz-target.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../fuzz-target.sh"
fuzz_prepare doclist 200000 "$@"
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
fuzz_run doclist -max_len=8192
