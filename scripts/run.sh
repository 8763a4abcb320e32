#!/usr/bin/env bash
# Installs what the build needs (only what is missing), builds Korvane and then
#   demo  - runs the console audit and repair on the bundled example dumps;
#   gui   - opens the desktop program with the example dumps filled in;
#   test  - checks that the BSL identifier form is defined only in engine/bsl,
#           runs the whole test suite, checks the Debian package (built,
#           lintian, installed, run on the examples, purged: scripts/deb_check.sh),
#           then the whole suite again built with AddressSanitizer + UBSan, a
#           short fuzzing run of every fuzz target and the Windows compile check
#           of the engine;
#   build - only builds.
set -euo pipefail

mode="${1:-build}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_BUILD_DIR:-$root/build}"

packages=(
    g++ cmake ninja-build pkg-config python3 curl
    nlohmann-json3-dev libpcre2-dev libutf8proc-dev libexpat1-dev libssl-dev
    libcurl4-openssl-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
    qt6-base-dev qt6-qpa-plugins qt6-translations-l10n fonts-dejavu-core xvfb xauth imagemagick
    python3-jsonschema
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
# npm fetches the SARIF multitool package, whose schema the tests validate against.
if [ "$mode" = test ] && ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi
# The test run also builds and checks the Debian package (dpkg-dev, lintian),
# fuzzes the parsers (clang's libFuzzer) and compiles the engine for Windows
# (MinGW-w64).
if [ "$mode" = test ]; then
    for p in dpkg-dev lintian clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Устанавливаю пакеты: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Нужны права root для apt-get install" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc 2>/dev/null || echo 2)"

# The official SARIF 2.1.0 schema ships with the npm package of the SARIF
# multitool; it goes into the build folder (the tests look for it there).
sarif_tools="$build/npm-tools"
if [ "$mode" = test ] &&
    ! ls "$sarif_tools"/node_modules/@microsoft/sarif-multitool*/sarif-2.1.0.json >/dev/null 2>&1; then
    mkdir -p "$sarif_tools"
    npm install --prefix "$sarif_tools" --no-audit --no-fund --no-save --ignore-scripts \
        @microsoft/sarif-multitool@5.7.0 >/dev/null ||
        echo "Не удалось установить @microsoft/sarif-multitool: проверка SARIF по схеме будет пропущена" >&2
fi
# A compiler cache, where the machine has one, makes repeated builds cheap; a
# machine without it builds as before.
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_GUI=ON \
    "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

case "$mode" in
    build) ;;
    demo)
        out="$root/korvane-output"
        echo
        echo "Анализ и исправление на примерах: examples/ -> $out"
        set +e
        "$build/cli/korvane-cli" --before "$root/examples/before" --after "$root/examples/after" \
            --extension "$root/examples/extension" --out "$out" --repair
        status=$?
        set -e
        if [ "$status" -eq 1 ]; then
            echo "Запуск завершился ошибкой (код 1)" >&2
            exit 1
        fi
        echo
        echo "Код завершения: $status (2 — есть пункты, ждущие решения пользователя)"
        echo "План исправлений:      $out/repair-plan.html (и repair-plan.json, repair-plan.txt)"
        echo "Отчёт аудита:          $out/korvane-report.html"
        echo "Исправленная копия:    $out/fixed-extension"
        ;;
    gui)
        if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
            echo "Нет графического сеанса (DISPLAY не задан). Запустите из рабочего стола" \
                "или под Xvfb: xvfb-run -a bash scripts/run.sh gui" >&2
            exit 1
        fi
        exec "$build/gui/korvane" --before "$root/examples/before" --after "$root/examples/after" \
            --extension "$root/examples/extension" --out "$root/korvane-output"
        ;;
    test)
        bash "$root/scripts/check_identifier_class.sh"
        (cd "$build" && ctest --output-on-failure -j "$jobs")
        echo
        echo "Пакет Debian: сборка, lintian, установка, примеры из /usr/bin, удаление"
        bash "$root/scripts/deb_check.sh" "$build"
        echo
        echo "Тесты под AddressSanitizer + UndefinedBehaviorSanitizer"
        sanitized="$root/build-asan"
        # The SARIF schema check finds its npm package in the build folder.
        mkdir -p "$sanitized"
        ln -sfn "$sarif_tools" "$sanitized/npm-tools"
        KORVANE_SANITIZE_BUILD_DIR="$sanitized" bash "$root/scripts/sanitize.sh" asan
        echo
        echo "Короткий прогон фаззинга (30 с на цель, постоянное зерно)"
        KORVANE_FUZZ_SEED=1 KORVANE_FUZZ_BUILD_DIR="$sanitized" bash "$root/scripts/fuzz.sh" 30
        echo
        echo "Проверка компиляции движка для Windows (MinGW-w64)"
        bash "$root/scripts/windows_compile_check.sh" "$root/build-windows-check"
        ;;
    *)
        echo "usage: $0 [build|demo|gui|test]" >&2
        exit 2
        ;;
esac
