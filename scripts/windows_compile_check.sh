#!/usr/bin/env bash
# Compiles every engine source with the MinGW-w64 cross compiler, so that the
# Windows branches of the platform layer (processes without a console window,
# the registry, the shell's open action, console code pages) and any
# POSIX-only call elsewhere fail here instead of on a user's machine.
# Objects are compiled, not linked: Debian has no Windows builds of the
# libraries, so their (portable) headers are taken from the host.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$CXX" >/dev/null || { echo "нет компилятора $CXX (пакет g++-mingw-w64-x86-64-posix)" >&2; exit 2; }
work=${1:-build-windows-check}
rm -rf "$work"
mkdir -p "$work/include/openssl" "$work/obj"

# Only the third-party headers the engine includes, never the whole host
# /usr/include (its C library headers would replace MinGW's own).
multiarch=$(gcc -print-multiarch)
for h in nlohmann pcre2.h utf8proc.h expat.h expat_external.h; do ln -s "/usr/include/$h" "$work/include/$h"; done
ln -s "/usr/include/$multiarch/curl" "$work/include/curl"
for h in /usr/include/openssl/* /usr/include/"$multiarch"/openssl/*; do ln -sf "$h" "$work/include/openssl/"; done
# The version header that CMake generates from the version in CMakeLists.txt.
version=$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
suffix=$(sed -n 's/^set(KORVANE_VERSION_SUFFIX "\(.*\)")$/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "нет версии в CMakeLists.txt" >&2; exit 2; }
sed "s/@KORVANE_VERSION@/$version$suffix/" cmake/korvane_version.h.in >"$work/include/korvane_version.h"

mapfile -t sources < <(find engine -name '*.cpp' | sort)
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c '
    obj="$2/obj/$(echo "$1" | tr / _).o"
    "$0" -std=c++20 -O0 -Wall -Wextra -I. -isystem "$2/include" -DPCRE2_CODE_UNIT_WIDTH=8 \
        -c "$1" -o "$obj" 2>"$obj.log" || { cat "$obj.log"; echo "ОШИБКА: $1"; exit 255; }
' "$CXX" {} "$work"
count=$(find "$work/obj" -name '*.o' | wc -l)
warnings=$(cat "$work"/obj/*.log | grep -c 'warning:' || true)
echo "Windows (MinGW-w64): скомпилировано файлов движка: $count из ${#sources[@]}, предупреждений: $warnings"
[ "$count" -eq "${#sources[@]}" ]
