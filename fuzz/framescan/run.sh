#!/usr/bin/env bash
# Builds the frame scanner's fuzz target with clang and runs it.
#   fuzz/framescan/run.sh [RUNS | --seconds N] [extra libFuzzer options...]
# RUNS inputs (default 3000000), or as many as fit in N seconds (see ../fuzz-target.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../fuzz-target.sh"
fuzz_prepare framescan 3000000 "$@"
# Seeds: CBR and VBR mp3 runs (with a Xing frame and LAME tag, ID3v2 in front, APEv2 and ID3v1
# behind), MPEG-2.5 and layer II frames, ADTS frames, and junk before frames; each with the real
# read block and with a small one (the first byte).
python3 - "$corpus" <<'PY'
import os, struct, sys
def mpeg(h, size, fill=b'\0'):
    return bytes(h) + fill * (size - 4)
def xing_frame():
    f = bytearray(mpeg([0xFF, 0xFB, 0x90, 0x00], 417))
    at = 4 + 32
    f[at:at + 8] = b'Xing' + struct.pack('>I', 0x0F)
    f[at + 8:at + 16] = struct.pack('>II', 7, 7 * 417)
    lame = at + 16 + 100 + 4
    f[lame:lame + 9] = b'LAME3.100'
    f[lame + 21:lame + 24] = bytes([576 >> 4, ((576 & 0xF) << 4) | (1800 >> 8), 1800 & 0xFF])
    return bytes(f)
def adts(length, blocks=0):
    return bytes([0xFF, 0xF1, 0x50, 0x80 | (length >> 11), (length >> 3) & 0xFF,
                  ((length & 7) << 5) | 0x1F, 0xFC | blocks]) + b'\x21' * (length - 7)
def id3v2(payload):
    n = len(payload)
    return b'ID3\x03\x00\x00' + bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F]) + payload
def apetag():
    item = struct.pack('<II', 4, 0) + b'SPONIT\0' + b'1.22'
    blk = lambda flags: b'APETAGEX' + struct.pack('<IIII', 2000, len(item) + 32, 1, flags) + b'\0' * 8
    return blk(0xA0000000) + item + blk(0x80000000)
cbr = mpeg([0xFF, 0xFB, 0x90, 0x00], 417) * 6
vbr = xing_frame() + mpeg([0xFF, 0xFB, 0x90, 0x00], 417) + mpeg([0xFF, 0xFB, 0xB2, 0x00], 627) * 3
seeds = {
    'cbr': cbr,
    'vbr_xing_lame': vbr,
    'tags_around': id3v2(b'\xff\xfb\x90\x64' * 64) + vbr + apetag() + b'TAG' + b'title'.ljust(125, b'\0'),
    'mpeg25_layer3': mpeg([0xFF, 0xE3, 0x18, 0x00], 72) * 8,
    'layer2_48k': mpeg([0xFF, 0xFD, 0xA4, 0x00], 576) * 4,
    'adts': adts(371) * 5 + adts(200, 1) * 2,
    'junk_then_frames': b'\xff\xf1junk\xff\xfb' * 30 + cbr,
    'cut_last_frame': cbr[:-100],
}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name), 'wb').write(b'\xff' + data)
    open(os.path.join(sys.argv[1], name + '_small_blocks'), 'wb').write(b'\x03' + data)
PY
fuzz_run framescan -dict="$here/framescan.dict" -max_len=16384
