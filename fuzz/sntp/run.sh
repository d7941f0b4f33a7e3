#!/usr/bin/env bash
# Builds the SNTP reply parser's fuzz target with clang and runs it.
#   fuzz/sntp/run.sh [RUNS | --seconds N] [extra libFuzzer options...]
# RUNS inputs (default 2000000), or as many as fit in N seconds (see ../fuzz-target.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../fuzz-target.sh"
fuzz_prepare sntp 2000000 "$@"
# Seeds: our transmit time stamp, then a proper answer to it, one with a kiss code, a short one.
python3 - "$corpus" <<'PY'
import os, struct, sys
sent = struct.pack('>II', 3926988800, 0xABCD1234)
good = bytearray(48)
good[0] = (0 << 6) | (4 << 3) | 4; good[1] = 2; good[12:16] = b'GPS\0'
good[24:32] = sent; good[32:40] = struct.pack('>II', 3926988801, 0); good[40:48] = struct.pack('>II', 3926988801, 5)
kiss = bytearray(good); kiss[1] = 0; kiss[12:16] = b'RATE'
seeds = {'good': sent + bytes(good), 'kiss': sent + bytes(kiss), 'short': sent + bytes(good[:40]),
         'era1': sent + bytes(good[:40]) + struct.pack('>II', 5, 7)}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name), 'wb').write(data)
PY
fuzz_run sntp -max_len=256
