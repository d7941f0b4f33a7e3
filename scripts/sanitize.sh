#!/usr/bin/env bash
# Builds Brondavox with a sanitizer in a folder of its own and runs tests there; any finding
# fails the run.
#   scripts/sanitize.sh asan [ctest options...]   AddressSanitizer, UndefinedBehaviorSanitizer and
#                                                 LeakSanitizer over every test, in build-asan/
#   scripts/sanitize.sh tsan [ctest options...]   ThreadSanitizer over the tests that run threads
#                                                 (audio system and engine, outputs and effects,
#                                                 the silence scan, the tag pass), in build-tsan/
# Extra options go to ctest, e.g. `scripts/sanitize.sh asan -R Mixer`.
# Leaks and races that are not ours are listed, each with its reason, in scripts/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

kind=${1:-}
shift || true
jobs=$(nproc)

# -O1 -g1 keeps the build quick and the stacks readable; every finding aborts the program, so the
# test that ran into it fails.
common_flags="-O1 -g1 -fno-omit-frame-pointer -fno-sanitize-recover=all"
case "$kind" in
  asan)
    build=build-asan
    compilers=(clang clang++)
    sanitize="-fsanitize=address,undefined"
    # Every test program, the tool they run and the generator with its test; no benchmarks.
    targets=(all)
    ctest_select=()
    # The whole-day broadcast simulations run in the main pass; here they would take many minutes
    # and cover no code the shorter broadcast tests do not.
    export BRONDAVOX_SKIP_LONG_TESTS=1
    ;;
  tsan)
    build=build-tsan
    compilers=(clang clang++)
    sanitize="-fsanitize=thread"
    # ThreadSanitizer's fixed memory layout clashes with the wider address randomisation of newer
    # kernels: the test programs run without it, also when the build lists their tests.
    emulator="setarch;$(uname -m);-R"
    # Only the programs that run threads of their own are built and run; the tool is built too,
    # since the decoder tests run it.
    targets=(audio_engine_tests audio_dspout_tests audio_decode_tests music_tests speech_local_tests brondavox-cli)
    # Of the decoder tests only the silence scan runs threads (a long file's head is read on a
    # second decoder), and one file type shows it; the rest decode on one thread. The music copy
    # job's tests are left out: the job's progress and end reach the UI thread as Qt's queued
    # events, whose locks live in Qt built without ThreadSanitizer, so every such message reads
    # as a race that is not there. The tag pass (a thread of its own too) stays in. Local synthesis
    # runs the speech engine's thread, which hands each piece of speech to the thread that asked;
    # its preview test is left out for the queued events again.
    ctest_select=(-L '^(audio_engine_tests|audio_dspout_tests|audio_decode_tests|music_tests|speech_local_tests)$'
                  -E '^(MusicFileJob[.]|LocalSynthesisTest[.]Preview|ChannelLayout|Cli|CompressedWav|Decoder|FrameScan|ReadLevel|TimeText)|ScanEveryType.*/(aac|ape|flac|m4a|mp3|ogg|opus|s48|wma)')
    ;;
  *)
    echo "usage: scripts/sanitize.sh asan|tsan [ctest options...]" >&2
    exit 2
    ;;
esac

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="${compilers[0]}" -DCMAKE_CXX_COMPILER="${compilers[1]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$common_flags -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$common_flags -DNDEBUG" \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize -fuse-ld=lld" \
  -DCMAKE_SHARED_LINKER_FLAGS="$sanitize -fuse-ld=lld" \
  -DCMAKE_MODULE_LINKER_FLAGS="$sanitize -fuse-ld=lld" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="${emulator:-}" \
  -DBRONDAVOX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

supp=$root/scripts/sanitizers
symbolizer=$(command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH=$symbolizer TSAN_SYMBOLIZER_PATH=$symbolizer
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$supp/tsan.supp:print_suppressions=0:halt_on_error=1:second_deadlock_stack=1

cd "$build"
run=(ctest --output-on-failure --parallel "$jobs" "${ctest_select[@]}" "$@")
if [ "$kind" = tsan ]; then
  # ThreadSanitizer's fixed memory layout clashes with the wider address randomisation of newer
  # kernels; the tests run without it.
  exec setarch "$(uname -m)" -R "${run[@]}"
fi
exec "${run[@]}"
