#!/usr/bin/env bash
# Whole-process timings of the console repair on generated ERP-scale dumps,
# against the warm audit of the same inputs measured in the same run.
#
#   bench/repair_bench.sh [DIR]
#
# DIR (default /tmp/korvane-bench) holds dumps made by gen_dumps.py (made here
# when missing). Measures: warm audit; repair of the extension; a batch repair
# of ten copies of the extension; peak memory of each; then compares the
# three-way merge with `git merge-file` on the same method bodies.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${KORVANE_BUILD_DIR:-$root/build}"
dir="${1:-/tmp/korvane-bench}"
cli="$build/cli/korvane-cli"

for tool in time bc git; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/bin/$tool" ] || apt-get install -y -q "$tool" >/dev/null
done
[ -x "$cli" ] || { echo "build first: $cli is missing" >&2; exit 1; }
if ! [ -f "$dir/summary.json" ]; then
    echo "generating dumps into $dir ..."
    python3 "$here/gen_dumps.py" --out "$dir" ${KORVANE_GEN_ARGS:-}
fi
export TMPDIR="$dir/tmp"
mkdir -p "$TMPDIR"

# Ten copies of the extension (hard links: the batch reads, never writes them).
batch_in="$dir/extensions"
if ! [ -d "$batch_in/ext10" ]; then
    rm -rf "$batch_in"
    mkdir -p "$batch_in"
    for i in $(seq -w 1 10); do cp -al "$dir/extension" "$batch_in/ext$i"; done
fi

# Runs the console; prints "seconds peak_MB".
measure() {
    local log="$1"
    shift
    set +e
    /usr/bin/time -f '%e %M' -o "$log.time" "$cli" "$@" >"$log" 2>"$log.err"
    local status=$?
    set -e
    if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
        echo "korvane-cli failed with status $status" >&2
        cat "$log.err" >&2
        exit 1
    fi
    read -r secs kb < <(tail -n 1 "$log.time")
    echo "$secs $((kb / 1024))"
}

dumps=(--before "$dir/before" --after "$dir/after")
# Warm the path cache and the page cache first.
measure "$dir/warmup.log" "${dumps[@]}" --extension "$dir/extension" --out "$dir/out-audit" >/dev/null
read -r audit audit_mb < <(measure "$dir/audit.log" "${dumps[@]}" --extension "$dir/extension" --out "$dir/out-audit")
read -r repair repair_mb < <(measure "$dir/repair.log" "${dumps[@]}" --extension "$dir/extension" --out "$dir/out-repair" --repair)
read -r batch batch_mb < <(measure "$dir/batch.log" "${dumps[@]}" --extensions-dir "$batch_in" --out "$dir/out-batch" --repair)

printf 'warm audit:            %.2f s  peak %d MB\n' "$audit" "$audit_mb"
printf 'repair:                %.2f s  peak %d MB  (%.2f x warm audit)\n' \
    "$repair" "$repair_mb" "$(echo "$repair / $audit" | bc -l)"
printf 'batch of 10 repairs:   %.2f s  peak %d MB  (%.2f x one repair)\n' \
    "$batch" "$batch_mb" "$(echo "$batch / $repair" | bc -l)"
grep -E '^AUTO_FIXED=' "$dir/repair.log" || true

merge_bench="$build/bench/merge_bench"
if [ -x "$merge_bench" ]; then
    python3 "$here/compare_merge.py" "$dir" "$merge_bench"
fi
