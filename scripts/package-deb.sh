#!/usr/bin/env bash
# Builds the Debian package korvane_<version>_<arch>.deb from a finished build
# with the desktop program (scripts/run.sh makes one):
#
#   bash scripts/package-deb.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to $KORVANE_BUILD_DIR or build/, OUT_DIR to BUILD_DIR.
# The programs, the manual pages, the desktop entry and the icon come from the
# build's install rules with the prefix /usr; the version from the build
# (CMakeLists.txt); the dependencies are computed by dpkg-shlibdeps from the
# libraries that the programs link. Prints the path of the package last.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${KORVANE_BUILD_DIR:-$root/build}}"
out="${2:-$build}"
maintainer="${KORVANE_DEB_MAINTAINER:-Korvane maintainers <maintainers@korvane.example>}"

fail() {
    echo "package-deb: $*" >&2
    exit 1
}

for tool in cmake dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || fail "нет программы $tool (пакеты cmake, dpkg-dev)"
done
[ -f "$build/CMakeCache.txt" ] || fail "$build не папка сборки (сначала bash scripts/run.sh build)"
build="$(cd "$build" && pwd)"
grep -qx 'KORVANE_BUILD_GUI:BOOL=ON' "$build/CMakeCache.txt" ||
    fail "сборка без окна программы: нужен -DKORVANE_BUILD_GUI=ON"
grep -q '^KORVANE_SANITIZE:STRING=$' "$build/CMakeCache.txt" ||
    fail "сборка с санитайзерами не годится для пакета"
# KORVANE_VERSION, KORVANE_DEB_VERSION: written by CMake from CMakeLists.txt.
# shellcheck source=/dev/null
. "$build/korvane-version.env"
[ -n "${KORVANE_DEB_VERSION:-}" ] || fail "в $build/korvane-version.env нет версии"

for program in gui/korvane cli/korvane-cli cli/korvane-plan; do
    [ -x "$build/$program" ] || fail "в сборке нет $program (сначала cmake --build $build)"
done

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/root"
DESTDIR="$pkg" cmake --install "$build" --prefix /usr --strip >/dev/null
# What Debian's own packages leave out as well: the compilers' version notes.
strip --remove-section=.comment --remove-section=.note "$pkg"/usr/bin/*
[ ! -e "$pkg/usr/local" ] || fail "установка положила файлы в /usr/local"
for f in usr/bin/korvane usr/bin/korvane-cli usr/bin/korvane-plan; do
    [ -x "$pkg/$f" ] || fail "в установке нет $f"
done

# Debian's layout: compressed manual pages, the copyright file and the
# changelog beside the package's documentation.
find "$pkg/usr/share/man" -type f -name '*.1' -exec gzip -9n {} +
doc="$pkg/usr/share/doc/korvane"
install -d "$doc"
install -m 0644 "$root/packaging/debian/copyright" "$doc/copyright"
# The entry is dated by the last commit, so that the same sources give the same entry.
date="$(git -C "$root" log -1 --format=%aD 2>/dev/null)" || true
[ -n "$date" ] || date="$(date -R)"
printf 'korvane (%s) unstable; urgency=medium\n\n  * Korvane %s.\n\n -- %s  %s\n' \
    "$KORVANE_DEB_VERSION" "$KORVANE_VERSION" "$maintainer" "$date" |
    gzip -9n >"$doc/changelog.Debian.gz"

find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg" -type f -exec chmod 0644 {} +
chmod 0755 "$pkg"/usr/bin/*

# dpkg-shlibdeps reads the package names from a debian/control beside it.
mkdir -p "$stage/debian" "$pkg/DEBIAN"
printf 'Source: korvane\n\nPackage: korvane\nArchitecture: any\n' >"$stage/debian/control"
binaries=()
for f in "$pkg"/usr/bin/*; do binaries+=("-e$f"); done
depends="$(cd "$stage" && dpkg-shlibdeps -O "${binaries[@]}" 2>"$stage/shlibdeps.log")" ||
    { cat "$stage/shlibdeps.log" >&2; fail "dpkg-shlibdeps не смог вычислить зависимости"; }
depends="${depends#shlibs:Depends=}"
[ -n "$depends" ] || fail "dpkg-shlibdeps не нашёл зависимостей"

arch="$(dpkg --print-architecture)"
size="$(du -sk "$pkg" | cut -f1)"
{
    echo "Package: korvane"
    echo "Version: $KORVANE_DEB_VERSION"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    echo "Depends: $depends"
    # The system curl carries GigaChat requests through a corporate proxy; the
    # Qt translations give the standard dialogs their Russian texts.
    echo "Recommends: curl, qt6-translations-l10n"
    echo "Section: devel"
    echo "Priority: optional"
    echo "Description: $(cat "$root/packaging/debian/description")"
} >"$pkg/DEBIAN/control"
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

mkdir -p "$out"
deb="$(cd "$out" && pwd)/korvane_${KORVANE_DEB_VERSION}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
