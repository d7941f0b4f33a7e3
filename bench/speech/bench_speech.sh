#!/usr/bin/env bash
# Whole-command comparison of local synthesis: a 200-character Chinese shop document spoken by the
# Mandarin voice into a 16 kHz 16-bit stereo WAV (format 15, the default of a new document),
#   brondavox-cli synth --voice "eSpeak NG cmn-Latn-pinyin" --format 15 -o OUT TEXT
# against espeak-ng's own command on the same text (22.05 kHz mono, no conversion),
#   espeak-ng -v cmn-Latn-pinyin -w OUT TEXT
# Usage: bench_speech.sh [PATH/TO/brondavox-cli] [RUNS]
# Prints the median wall time of each over RUNS runs taken in turn (A B A B ...) after one warm-up,
# and the ratio of the medians (target: at most 1.2). Beside it, the bare start of each program
# (`brondavox-cli --version`, `espeak-ng --version`) and the ratio of what is left after it.
set -euo pipefail
cli="${1:-$(dirname "$0")/../../build/src/cli/brondavox-cli}"
runs=${2:-11}
command -v espeak-ng >/dev/null || { echo "espeak-ng is not installed (scripts/install-deps.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tool's home and settings stay in the scratch folder.
export BRONDAVOX_HOME="$work/home" BRONDAVOX_DOCS="$work/docs" XDG_CONFIG_HOME="$work/config"
mkdir -p "$BRONDAVOX_HOME"

base='欢迎光临本店，本周全场商品八五折优惠，会员购物满一百元再送精美礼品一份。新鲜水果每天上午到货，蔬菜肉类价格实惠，欢迎选购。本店营业时间为早上八点到晚上十点，停车场免费开放。祝您购物愉快，谢谢惠顾！'
text=""
while [ "${#text}" -lt 200 ]; do text="$text$base"; done
text=${text:0:200}
echo "text: ${#text} characters"

now_ns() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

ours() { "$cli" synth --voice "eSpeak NG cmn-Latn-pinyin" --format 15 -o "$work/ours.wav" "$text" >/dev/null; }
peer() { espeak-ng -v cmn-Latn-pinyin -w "$work/peer.wav" "$text"; }

ours_start() { "$cli" --version >/dev/null; }
peer_start() { espeak-ng --version >/dev/null; }

# time_pair A B: median microseconds of each over the runs, taken in turn after one warm-up.
time_pair() {
  "$1"
  "$2"
  : >"$work/a"
  : >"$work/b"
  for _ in $(seq "$runs"); do
    t0=$(now_ns); "$1"; t1=$(now_ns); echo $(((t1 - t0) / 1000)) >>"$work/a"
    t0=$(now_ns); "$2"; t1=$(now_ns); echo $(((t1 - t0) / 1000)) >>"$work/b"
  done
  echo "$(median <"$work/a") $(median <"$work/b")"
}

read -r a b < <(time_pair ours peer)
read -r sa sb < <(time_pair ours_start peer_start)
printf 'brondavox-cli synth (16 kHz 16-bit stereo): median %.1f ms, %s bytes\n' "$(awk -v x="$a" 'BEGIN{print x/1000}')" "$(stat -c %s "$work/ours.wav")"
printf 'espeak-ng -w (22.05 kHz mono):            median %.1f ms, %s bytes\n' "$(awk -v x="$b" 'BEGIN{print x/1000}')" "$(stat -c %s "$work/peer.wav")"
awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio (ours / espeak-ng): %.3f (target at most 1.2)\n", a / b }'
awk -v a="$sa" -v b="$sb" 'BEGIN { printf "bare start: brondavox-cli --version %.1f ms, espeak-ng --version %.1f ms\n", a / 1000, b / 1000 }'
awk -v a="$a" -v b="$b" -v sa="$sa" -v sb="$sb" \
  'BEGIN { printf "after the start: ours %.1f ms, espeak-ng %.1f ms, ratio %.3f\n", (a - sa) / 1000, (b - sb) / 1000, (a - sa) / (b - sb) }'
