#!/usr/bin/env bash
# Times `brondavox-cli calendar 1901-01-01 2050-12-31` (every day of the lunar table) and prints
# the best of five runs, wall-clock and CPU (user + system) time; on a busy machine the CPU time
# is the steadier figure. Usage: bench_calendar.sh [PATH-TO-brondavox-cli]
set -euo pipefail
cli="${1:-$(dirname "$0")/../../build/src/cli/brondavox-cli}"
out="$(mktemp)"
timing="$(mktemp)"
trap 'rm -f "$out" "$timing"' EXIT
TIMEFORMAT='%R %U %S'
best_wall=""
best_cpu=""
for run in 1 2 3 4 5; do
  { time "$cli" calendar 1901-01-01 2050-12-31 >"$out"; } 2>"$timing"
  read -r wall user sys <"$timing"
  wall_ms=$(awk -v w="$wall" 'BEGIN { printf "%d", w * 1000 }')
  cpu_ms=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')
  if [ -z "$best_wall" ] || [ "$wall_ms" -lt "$best_wall" ]; then best_wall=$wall_ms; fi
  if [ -z "$best_cpu" ] || [ "$cpu_ms" -lt "$best_cpu" ]; then best_cpu=$cpu_ms; fi
done
days=$(wc -l <"$out")
echo "calendar 1901-01-01 2050-12-31: ${days} days, best of 5 runs: wall ${best_wall} ms, CPU ${best_cpu} ms"
