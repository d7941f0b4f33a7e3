#!/usr/bin/env bash
# Times `brondavox-cli expand` over texts made only of placeholders (every one of the thirteen, in
# turn, in mixed letter case), 200 KB and 2 MB, and prints the best of three runs per size,
# wall-clock and CPU (user + system) time. The time must grow with the text's length, not with
# its square. Usage: bench_expand.sh [PATH-TO-brondavox-cli]
set -euo pipefail
cli="${1:-$(dirname "$0")/../../build/src/cli/brondavox-cli}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%R %U %S'
tokens='%Date%%dateym%%DateMD%%TIME%%Week%%Jie%%Xing%%DayDown%%CDate%%CDateMD%%CJie%%JieQi%%CShu%'
for size_kb in 200 2000; do
  text="$work/text-$size_kb"
  : >"$text"
  while [ "$(stat -c %s "$text")" -lt $((size_kb * 1000)) ]; do
    for _ in $(seq 100); do printf '%s' "$tokens"; done >>"$text"
  done
  truncate -s $((size_kb * 1000)) "$text"
  best_wall=""
  best_cpu=""
  for run in 1 2 3; do
    { time "$cli" expand --at 2024-02-10T08:30 <"$text" >"$work/out"; } 2>"$work/timing"
    read -r wall user sys <"$work/timing"
    wall_ms=$(awk -v w="$wall" 'BEGIN { printf "%d", w * 1000 }')
    cpu_ms=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')
    if [ -z "$best_wall" ] || [ "$wall_ms" -lt "$best_wall" ]; then best_wall=$wall_ms; fi
    if [ -z "$best_cpu" ] || [ "$cpu_ms" -lt "$best_cpu" ]; then best_cpu=$cpu_ms; fi
  done
  echo "expand of ${size_kb} KB of placeholders ($(stat -c %s "$work/out") bytes out): best of 3 runs: wall ${best_wall} ms, CPU ${best_cpu} ms"
done
