#!/usr/bin/env bash
# Before/after timing of two console binaries on the same generated dumps:
# warm path cache, runs alternated so that both see the same machine load.
#
#   bench/audit_ab.sh BEFORE_CLI AFTER_CLI DIR [RUNS]
#
# DIR holds before/, after/ and extension/ made by gen_dumps.py. Prints each
# pair of runs (wall and CPU = user+sys seconds) and the medians with the
# after/before ratios.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 BEFORE_CLI AFTER_CLI DIR [RUNS]" >&2; exit 2; }
a="$1"; b="$2"; dir="$3"; runs="${4:-10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$dir/tmp"
mkdir -p "$TMPDIR"

# Prints "wall cpu" of one audit.
run() {
    local status=0
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$1" --before "$dir/before" --after "$dir/after" \
        --extension "$dir/extension" --out "$work/out-$2" >/dev/null 2>&1 || status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
        echo "audit failed with status $status: $1" >&2
        exit 1
    fi
    tail -n 1 "$work/time" | awk '{printf "%.3f %.3f", $1, $2 + $3}'
}

run "$a" a >/dev/null
run "$b" b >/dev/null
for i in $(seq 1 "$runs"); do
    echo "$i $(run "$a" a) $(run "$b" b)"
done | tee "$work/runs"
python3 - "$work/runs" <<'PY'
import statistics, sys
rows = [list(map(float, line.split()[1:])) for line in open(sys.argv[1])]
aw, ac, bw, bc = (statistics.median(r[i] for r in rows) for i in range(4))
print(f"median wall: before {aw:.3f} s, after {bw:.3f} s, ratio {bw / aw:.3f}")
print(f"median cpu:  before {ac:.3f} s, after {bc:.3f} s, ratio {bc / ac:.3f}")
PY
