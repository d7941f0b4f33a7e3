#!/usr/bin/env bash
# Times `brondavox-cli calendar 1901-01-01 2050-12-31` (every day of the lunar table) and prints
# the best of five runs. Usage: bench_calendar.sh [PATH-TO-brondavox-cli]
set -euo pipefail
cli="${1:-$(dirname "$0")/../../build/src/cli/brondavox-cli}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
best=""
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$cli" calendar 1901-01-01 2050-12-31 >"$out"
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
days=$(wc -l <"$out")
echo "calendar 1901-01-01 2050-12-31: ${days} days, best of 5 runs ${best} ms"
