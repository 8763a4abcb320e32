#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) and runs
# each for the given number of seconds (default 30), starting from the seeds
# in fuzz/corpus/<target>. New inputs go to the build folder, never into the
# repository. Prints executions and coverage per target; a finding stops the
# script with its input saved under <build>/findings.
set -euo pipefail
seconds="${1:-30}"
# A fixed seed (KORVANE_FUZZ_SEED) makes a short run repeat the same inputs,
# as CI wants; without it every run explores new ones.
seed="${KORVANE_FUZZ_SEED:-}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="$(nproc 2>/dev/null || echo 2)"
targets=(bsl_text signatures ai_answer xml_identity plan_loader merge resolutions bounded_read
    path_cache)
if [ -n "${KORVANE_FUZZ_TARGETS:-}" ]; then read -r -a targets <<<"$KORVANE_FUZZ_TARGETS"; fi

# A build folder already configured with the fuzz targets (the sanitizer build
# of scripts/sanitize.sh asan is one) is used as it is.
if ! grep -q '^KORVANE_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DKORVANE_BUILD_FUZZ=ON \
        -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF -DKORVANE_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1"
mkdir -p "$build/findings"
printf '%-14s %12s %10s %10s\n' "цель" "запусков" "покрытие" "признаков"
for t in "${targets[@]}"; do
    work="$build/corpus/$t"
    mkdir -p "$work"
    log="$build/fuzz_$t.log"
    if ! (cd "$build" && "./fuzz/fuzz_$t" "$work" "$root/fuzz/corpus/$t" -max_total_time="$seconds" \
        -max_len=16384 -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 ${seed:+-seed=$seed} \
        -artifact_prefix="$build/findings/$t-" >"$log" 2>&1); then
        tail -40 "$log" >&2
        echo "НАХОДКА: цель $t, вход сохранён в $build/findings" >&2
        exit 1
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
    printf '%-14s %12s %10s %10s\n' "$t" "$runs" "$cov" "$ft"
done
