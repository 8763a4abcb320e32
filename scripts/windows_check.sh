#!/usr/bin/env bash
# The Windows part of CI: builds korvane-cli.exe, korvane-plan.exe and the
# GoogleTest suite with MinGW-w64 against the libraries of
# scripts/windows-deps.sh, runs the suite under Wine in a fresh prefix
# (at most 10% of the tests skipped, each with its reason), then runs the
# console on the example dumps under Wine and compares its output folders with
# the Linux ones (scripts/compare_outputs.py).
#   bash scripts/windows_check.sh [LINUX_BUILD_DIR]
# The Linux build (build/ by default) must hold cli/korvane-cli.
# Prints the time of each step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
linux_build="${1:-$root/build}"
build="${KORVANE_WINDOWS_BUILD_DIR:-$root/build-windows}"
jobs="${KORVANE_WIN_JOBS:-$(nproc 2>/dev/null || echo 2)}"
max_skipped_percent=10

say() { echo "Windows: $*"; }
fail() { echo "Windows: ОШИБКА: $*" >&2; exit 1; }
step_start() { step_at=$(date +%s); }
step_end() { say "$1 — $(($(date +%s) - step_at)) с"; }

for p in wine wine64; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        fail "нет пакета $p (apt-get install wine wine64)"
done
[ -x "$linux_build/cli/korvane-cli" ] || fail "нет $linux_build/cli/korvane-cli (сначала сборка для Linux)"

step_start
prefix=$(bash "$root/scripts/windows-deps.sh" | tail -n 1)
step_end "библиотеки ($prefix)"

step_start
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKORVANE_WIN_PREFIX="$prefix" \
    -DKORVANE_BUILD_GUI=OFF -DKORVANE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target korvane-cli korvane-plan korvane_tests
step_end "сборка MinGW-w64"

# A fresh Wine prefix of this run only.
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine.XXXXXX")
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
step_start
wineboot -i >/dev/null 2>&1 || fail "не удалось создать префикс Wine"
step_end "префикс Wine"

step_start
set +e
(cd "$work" && wine "$build/tests/korvane_tests.exe" --gtest_brief=1 \
    --gtest_output="xml:$(winepath -w "$work/tests.xml")") >"$work/tests.log" 2>&1
status=$?
set -e
# The whole log stays beside the build for the failures it names.
cp "$work/tests.log" "$build/wine-tests.log"
step_end "тесты под Wine (журнал: $build/wine-tests.log)"
python3 - "$work/tests.xml" "$max_skipped_percent" <<'EOF' || { tail -n 80 "$work/tests.log"; fail "тесты под Wine"; }
import sys
import xml.etree.ElementTree as ET
cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
ran = skipped = failed = 0
reasons = []
for c in cases:
    name = c.get("classname") + "." + c.get("name")
    skip = c.find("skipped")
    if skip is not None or c.get("result") == "skipped":
        skipped += 1
        reason = (skip.get("message") if skip is not None else "") or ""
        reasons.append((name, reason.strip()))
    else:
        ran += 1
    if c.find("failure") is not None:
        failed += 1
        print("не прошёл:", name)
total = ran + skipped
print(f"Windows: тестов выполнено {ran}, пропущено {skipped} из {total}, не прошло {failed}")
for name, reason in reasons:
    print(f"  пропущен {name}: {reason or 'БЕЗ ПРИЧИНЫ'}")
bad = failed or any(not r for _, r in reasons) or skipped * 100 > total * int(sys.argv[2])
sys.exit(1 if bad else 0)
EOF
[ "$status" -eq 0 ] || { tail -n 80 "$work/tests.log"; fail "набор тестов завершился с кодом $status"; }

# The console on the examples, Linux and Windows one after the other.
examples="$root/examples"
compare_one() {
    local name=$1
    shift
    local lin="$work/linux/$name" win="$work/windows/$name"
    local lstatus=0 wstatus=0 t0 t1 t2
    # The Windows program gets the folders as a Windows user types them (Z:\…).
    local wargs=() a
    for a in "$@" --out "$win"; do
        case "$a" in /*) wargs+=("$(winepath -w "$a")") ;; *) wargs+=("$a") ;; esac
    done
    t0=$(date +%s.%N)
    "$linux_build/cli/korvane-cli" "$@" --out "$lin" >"$work/$name.linux.out" 2>&1 || lstatus=$?
    t1=$(date +%s.%N)
    wine "$build/cli/korvane-cli.exe" "${wargs[@]}" >"$work/$name.windows.out" 2>&1 || wstatus=$?
    t2=$(date +%s.%N)
    say "$name: Linux $(awk "BEGIN{print $t1 - $t0}") с (код $lstatus)," \
        "Wine $(awk "BEGIN{print $t2 - $t1}") с (код $wstatus)"
    [ "$lstatus" -eq "$wstatus" ] || fail "$name: коды завершения различаются"
    python3 "$root/scripts/compare_outputs.py" "$lin" "$win" \
        --root "ПРИМЕРЫ=$examples=$examples" --root "ВЫВОД=$lin=$win" || fail "$name: вывод различается"
}
mkdir -p "$work/linux" "$work/windows"
dumps=(--before "$examples/before" --after "$examples/after")
compare_one audit "${dumps[@]}" --extension "$examples/extension"
compare_one repair "${dumps[@]}" --extension "$examples/extension" --repair
compare_one other-base "${dumps[@]}" --extension "$examples/other-base-extension" --repair
[ -e "$work/windows/repair/.korvane-lock" ] && fail "в папке результатов остался .korvane-lock"
say "готово"
