#!/usr/bin/env bash
# Builds the test suite with sanitizers and runs it.
#   asan - AddressSanitizer + UndefinedBehaviorSanitizer, every test (desktop
#          tests included, offscreen). The same build holds the fuzz targets
#          (scripts/fuzz.sh reuses it when KORVANE_FUZZ_BUILD_DIR points here),
#          so CI compiles the engine with clang once for both.
#   tsan - ThreadSanitizer, every test; the threaded parts are module pools,
#          progress from several threads, batch runs, output-set kill tests,
#          the desktop's run and AI workers.
# Speed is never judged here: sanitizers make everything several times slower,
# and ctest's timeout is raised accordingly.
set -euo pipefail
mode="${1:-asan}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
build="${KORVANE_SANITIZE_BUILD_DIR:-$root/build-$mode}"

# clang: faster to compile than GCC at these settings, and the fuzz targets need
# it anyway. -O1 with line tables only: the reports name files and lines at a
# fraction of the cost of full debug information. Debug keeps the JSON
# library's assertions on, so a read of a missing key through a const record
# stops the test.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only"
    -DKORVANE_BUILD_BENCH=OFF -DKORVANE_BUILD_GUI=ON -DKORVANE_BUILD_TESTS=ON)
if command -v ccache >/dev/null 2>&1; then common+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
case "$mode" in
    asan)
        CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${common[@]}" \
            -DKORVANE_SANITIZE=address,undefined -DKORVANE_BUILD_FUZZ=ON >/dev/null
        ;;
    tsan)
        CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${common[@]}" \
            -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_FUZZ=OFF >/dev/null
        ;;
    *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitizers/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$root/scripts/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

cd "$build"
if [ "$mode" = asan ]; then
    ctest --output-on-failure -j "$jobs" --timeout 1800
else
    # Every test: the threaded parts (module pools, progress from several
    # threads, batch runs, the output set, the desktop's run and AI workers)
    # are spread over many suites, and the rest costs little.
    ctest --output-on-failure -j "$jobs" --timeout 1800
fi
