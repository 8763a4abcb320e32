#!/usr/bin/env bash
# parse_methods throughput on the largest module of a real typical dump.
#
#   bench/parse_bench.sh [DUMP_DIR]
#
# Without DUMP_DIR the first release in ../shared/data is unpacked into the
# temporary folder (once); without either, a synthetic module is measured.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${KORVANE_BUILD_DIR:-$root/build}"
dump="${1:-}"
if [ -z "$dump" ]; then
    archive="$(ls "$root"/../shared/data/*.tar.xz 2>/dev/null | head -n 1 || true)"
    if [ -n "$archive" ]; then
        name="$(basename "$archive" .tar.xz)"
        dest="${TMPDIR:-/tmp}/korvane-real-dumps"
        if ! [ -d "$dest/$name" ]; then
            mkdir -p "$dest"
            tar -C "$dest" -xJf "$archive"
        fi
        dump="$dest/$name"
    fi
fi
if [ -n "$dump" ]; then
    largest="$(find "$dump" -name '*.bsl' -printf '%s\t%p\n' | sort -n | tail -n 1 | cut -f2-)"
    echo "module: $largest ($(stat -c %s "$largest") bytes)"
    KORVANE_BENCH_MODULE="$largest" "$build/bench/parse_bench"
else
    echo "no real dump: a synthetic module of the same size is measured"
    "$build/bench/parse_bench" --benchmark_filter=ParseMethods
fi
