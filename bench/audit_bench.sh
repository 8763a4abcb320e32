#!/usr/bin/env bash
# Whole-process timing of the console audit on generated ERP-scale dumps.
#
#   bench/audit_bench.sh [DIR]
#
# Generates the dumps into DIR (default /tmp/korvane-bench) unless they are
# there already, then measures in one run:
#   floor - a `find` walk listing every file of BEFORE and AFTER plus reading
#           every file the audit needs (needed-files.txt of the generator);
#   cold  - the audit with an empty path cache;
#   warm  - the same audit again (path lists from the cache).
# Peak memory comes from /usr/bin/time -v; the longest silence between two
# progress lines is measured from the console output.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${KORVANE_BUILD_DIR:-$root/build}"
dir="${1:-/tmp/korvane-bench}"
cli="$build/cli/korvane-cli"

for tool in time bc; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/bin/$tool" ] || apt-get install -y -q "$tool" >/dev/null
done
[ -x "$cli" ] || { echo "build first: $cli is missing" >&2; exit 1; }
if ! [ -f "$dir/summary.json" ]; then
    echo "generating dumps into $dir ..."
    python3 "$here/gen_dumps.py" --out "$dir" ${KORVANE_GEN_ARGS:-}
fi
cat "$dir/summary.json"; echo

# The path cache lives in the temporary folder: a private one keeps the
# benchmark's cache apart from everything else.
export TMPDIR="$dir/tmp"
mkdir -p "$TMPDIR"
out="$dir/out"

now() { date +%s.%N; }

run_floor() {
    local t0 t1
    t0=$(now)
    find "$dir/before" "$dir/after" "$dir/extension" -type f >/dev/null
    tr '\n' '\0' <"$dir/needed-files.txt" | xargs -0 cat >/dev/null
    t1=$(now)
    echo "$t1 - $t0" | bc -l
}

# Runs the audit; prints "seconds peak_kb max_silence_s".
run_audit() {
    local log="$1"
    local t0 t1
    t0=$(now)
    set +e
    /usr/bin/time -v -o "$log.time" "$cli" --before "$dir/before" --after "$dir/after" \
        --extension "$dir/extension" --out "$out" 2>"$log.err" |
        python3 -c '
import sys, time
last = time.monotonic(); gap = 0.0
with open(sys.argv[1], "w", encoding="utf-8") as f:
    for line in iter(sys.stdin.readline, ""):
        t = time.monotonic(); gap = max(gap, t - last); last = t
        f.write(f"{t:.3f} {line}")
print(f"{gap:.3f}", file=open(sys.argv[1] + ".gap", "w"))
' "$log"
    local status=${PIPESTATUS[0]}
    set -e
    t1=$(now)
    if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
        echo "audit failed with status $status" >&2
        cat "$log.err" >&2
        exit 1
    fi
    local kb
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log.time")
    echo "$(echo "$t1 - $t0" | bc -l) $kb $(cat "$log.gap")"
}

# Warm the page cache once so that every measurement sees the same disk state.
run_floor >/dev/null
floor=$(run_floor)
rm -rf "$TMPDIR"/Korvane-cache-v08*
read -r cold cold_kb cold_gap < <(run_audit "$dir/cold.log")
read -r warm warm_kb warm_gap < <(run_audit "$dir/warm.log")
floor2=$(run_floor)
floor=$(echo "if ($floor2 < $floor) $floor2 else $floor" | bc -l)

printf 'floor (find + read needed files): %.3f s\n' "$floor"
printf 'cold path cache: %.3f s  (%.2f x floor)  peak %d MB  longest silence %.3f s\n' \
    "$cold" "$(echo "$cold / $floor" | bc -l)" "$((cold_kb / 1024))" "$cold_gap"
printf 'warm path cache: %.3f s  peak %d MB  longest silence %.3f s\n' \
    "$warm" "$((warm_kb / 1024))" "$warm_gap"
tail -n 2 "$dir/warm.log" | cut -d' ' -f2-
