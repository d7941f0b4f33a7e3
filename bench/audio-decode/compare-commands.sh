#!/usr/bin/env bash
# Whole-command comparison of brondavox-cli against FFmpeg's own tools, on the same 200 s files
# of every music type:
#   brondavox-cli probe FILE  vs  ffprobe -v error -show_entries format=duration FILE
#   brondavox-cli scan FILE   vs  ffmpeg -af silencedetect over the first 3 s, then over the last 9 s
# Usage: compare-commands.sh PATH/TO/brondavox-cli [RUNS]
# Prints, per file and command pair, the median wall time of each side over RUNS runs taken in
# turn (A B A B ...) after one warm-up, and the ratio of the medians.
set -euo pipefail
cli=${1:?usage: compare-commands.sh PATH/TO/brondavox-cli [RUNS]}
runs=${2:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Music-like: 1.234 s of silence, 188.766 s of pink noise, 10 s of silence.
sox -n -r 44100 -c 2 -b 16 "$work/music.wav" synth 1.234 sine 0 vol 0 : synth 188.766 pinknoise vol 0.3 : synth 10 sine 0 vol 0
ffmpeg -nostdin -v error -i "$work/music.wav" -c:a libmp3lame -q:a 2 "$work/music.mp3"
ffmpeg -nostdin -v error -i "$work/music.wav" -c:a libmp3lame -q:a 2 -write_xing 0 "$work/music-noxing.mp3"
ffmpeg -nostdin -v error -i "$work/music.wav" -c:a libvorbis -q:a 4 "$work/music.ogg"
ffmpeg -nostdin -v error -i "$work/music.wav" -c:a flac "$work/music.flac"
ffmpeg -nostdin -v error -i "$work/music.wav" -c:a wmav2 -b:a 128k "$work/music.wma"
ffmpeg -nostdin -v error -i "$work/music.wav" -c:a aac -b:a 128k "$work/music.m4a"
java -jar /usr/share/java/jmac.jar c2000 "$work/music.wav" "$work/music.ape" >/dev/null
cp "$work/music.mp3" "$work/music.s48"

now_ns() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# compare NAME "COMMAND A" "COMMAND B": both run through bash -c, output thrown away.
compare() {
  local name=$1 a=$2 b=$3 i t
  : >"$work/a" && : >"$work/b"
  bash -c "$a" >/dev/null 2>&1 || true
  bash -c "$b" >/dev/null 2>&1 || true
  for ((i = 0; i < runs; i++)); do
    t=$(now_ns); bash -c "$a" >/dev/null 2>&1 || true; echo $(( $(now_ns) - t )) >>"$work/a"
    t=$(now_ns); bash -c "$b" >/dev/null 2>&1 || true; echo $(( $(now_ns) - t )) >>"$work/b"
  done
  local ma mb
  ma=$(median <"$work/a")
  mb=$(median <"$work/b")
  awk -v n="$name" -v a="$ma" -v b="$mb" 'BEGIN {printf "%-28s %9.1f ms %9.1f ms   ratio %.3f\n", n, a / 1e6, b / 1e6, a / b}'
}

printf '%-28s %12s %12s\n' "file / command" "brondavox" "ffmpeg tools"
for f in "$work"/music.{wav,mp3,ogg,flac,ape,wma,m4a,s48} "$work/music-noxing.mp3"; do
  base=$(basename "$f")
  compare "$base probe" "'$cli' probe '$f'" "ffprobe -v error -show_entries format=duration '$f'"
  compare "$base scan" "'$cli' scan '$f'" \
    "ffmpeg -nostdin -v error -t 3 -i '$f' -af silencedetect=noise=0.01:d=0.02 -f null - && ffmpeg -nostdin -v error -sseof -9 -i '$f' -af silencedetect=noise=0.01:d=0.02 -f null -"
done
echo "targets: probe ratio <= 0.7, scan ratio <= 0.4"
