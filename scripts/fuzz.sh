#!/usr/bin/env bash
# Builds every fuzz target (each fuzz/<name>/ with a run.sh) and runs each for a fixed time; a
# crash, a leak or a failed check in any of them fails the run. Each keeps its build, corpus and
# crash files in build-fuzz-<name>/.
#   scripts/fuzz.sh [SECONDS]   (default 20 seconds per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
failed=()
for run in fuzz/*/run.sh; do
  name=$(basename "$(dirname "$run")")
  echo "== fuzz/$name: $seconds s"
  if ! bash "$run" --seconds "$seconds"; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
