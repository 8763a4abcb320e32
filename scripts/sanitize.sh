#!/usr/bin/env bash
# Builds the test suite with sanitizers and runs it.
#   asan - AddressSanitizer + UndefinedBehaviorSanitizer, every test (desktop
#          tests included, offscreen);
#   tsan - ThreadSanitizer, the tests of the threaded parts: module pools,
#          progress from several threads, output-set kill tests, the desktop's
#          run and AI workers.
# Speed is never judged here: sanitizers make everything several times slower,
# and ctest's timeout is raised accordingly.
set -euo pipefail
mode="${1:-asan}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

case "$mode" in
    asan) sanitize=address,undefined ;;
    tsan) sanitize=thread ;;
    *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac
build="${KORVANE_SANITIZE_BUILD_DIR:-$root/build-$mode}"

# -O1 -g1: line tables for the reports at a fraction of the cost of full
# debug information; Debug keeps the JSON library's assertions on, so a read of
# a missing key through a const record stops the test.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKORVANE_SANITIZE="$sanitize" \
    -DKORVANE_BUILD_BENCH=OFF -DKORVANE_BUILD_GUI=ON >/dev/null
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$root/scripts/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

cd "$build"
if [ "$mode" = asan ]; then
    ctest --output-on-failure -j "$jobs" --timeout 900
else
    # Tests whose code runs on more than one thread.
    ctest --output-on-failure -j "$jobs" --timeout 900 -R \
        'Progress|Context|Pool|Parallel|Workers|Batch|OutputSet|Calls|Dependencies|Enrich|MainWindow|ProgressRelay|Review|Ai|Plan|Prepare|Audit'
fi
