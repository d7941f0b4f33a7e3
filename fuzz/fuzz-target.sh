# Shared by every fuzz/<name>/run.sh (sourced, not run):
#   fuzz_prepare NAME DEFAULT_RUNS "$@"  reads [RUNS | --seconds N], builds fuzz_NAME with clang into
#                                        build-fuzz-NAME/ and makes its corpus folder; sets `build`,
#                                        `corpus`, `limit` and `rest` (the arguments left for libFuzzer)
#   fuzz_run NAME [libFuzzer options]    runs the target over its corpus; a crash is kept in the build
#                                        folder as crash-<hash> and fails the run
fuzz_prepare() {
  local name=$1 default_runs=$2
  shift 2
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
  build=${BUILD_DIR:-$here/../../build-fuzz-$name}
  limit=(-runs="$default_runs")
  if [[ ${1:-} == --seconds ]]; then
    limit=(-runs=-1 -max_total_time="${2:?--seconds needs a number}")
    shift 2
  elif [[ ${1:-} =~ ^[0-9]+$ ]]; then
    limit=(-runs="$1")
    shift
  fi
  rest=("$@")
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" "fuzz_$name"
  corpus="$build/corpus"
  mkdir -p "$corpus"
}

fuzz_run() {
  local name=$1
  shift
  exec "$build/fuzz_$name" "${limit[@]}" -artifact_prefix="$build/" -print_final_stats=1 "$@" "${rest[@]}" \
    "$corpus"
}
