#!/usr/bin/env bash
# Builds the libraries that the engine, the console programs and the test suite
# link on Windows, from Debian's own source packages, with the MinGW-w64 cross
# compiler (x86_64-w64-mingw32, posix threads):
#   PCRE2, expat, utf8proc, libcurl (HTTPS through Schannel, the Windows
#   certificate store; no OpenSSL), nlohmann-json and cpp-httplib (headers;
#   the tests' loopback server) and GoogleTest from /usr/src/googletest.
# Everything is static and goes into
#   ${KORVANE_WIN_CACHE:-$HOME/.cache/korvane-windows}/<key>
# where the key is made of the source versions, the configure lines and the
# compiler's version; a prefix that is already complete is reused as it is.
# The last line printed is the prefix (for cmake/mingw-w64.cmake):
#   prefix=$(bash scripts/windows-deps.sh | tail -n 1)
# Run as root on Debian 12 (installs the cross compiler and enables deb-src).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
project=$PWD
triplet=x86_64-w64-mingw32
cache=${KORVANE_WIN_CACHE:-$HOME/.cache/korvane-windows}
jobs=${KORVANE_WIN_JOBS:-2}
toolchain=$project/cmake/mingw-w64.cmake

say() { echo "windows-deps: $*" >&2; }
fail() { echo "windows-deps: ОШИБКА: $*" >&2; exit 1; }

apt_install() {
    local missing=()
    for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    [ "$(id -u)" -eq 0 ] || fail "нужны пакеты ${missing[*]} (apt-get install, от root)"
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}" >&2
}

# deb-src entries beside Debian's deb entries, so that apt-get source works.
enable_deb_src() {
    if grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 0
    fi
    [ "$(id -u)" -eq 0 ] || fail "нет строк deb-src в источниках apt (нужен root)"
    local list=/etc/apt/sources.list.d/debian.sources
    if [ -f "$list" ]; then
        sed 's/^Types: deb$/Types: deb-src/' "$list" >/etc/apt/sources.list.d/korvane-deb-src.sources
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/korvane-deb-src.list
    fi
    say "включены источники deb-src"
    apt-get -o DPkg::Lock::Timeout=900 update -q >&2
}

# The source of one Debian package in $cache/src, newest version first; a
# version the mirror no longer serves is skipped. Prints the version.
fetch_source() {
    local pkg=$1 version
    mkdir -p "$cache/src"
    local versions
    versions=$(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -u | sort_debian_versions)
    [ -n "$versions" ] || fail "apt-cache не знает исходного пакета $pkg"
    for version in $versions; do
        local upstream=${version#*:}
        if [ -f "$cache/src/${pkg}_${upstream}.dsc" ]; then
            echo "$version"
            return 0
        fi
        if (cd "$cache/src" && apt-get source -q --download-only "$pkg=$version" >/dev/null 2>&1); then
            echo "$version"
            return 0
        fi
        say "$pkg $version недоступен, беру предыдущую версию"
    done
    fail "не удалось получить исходники $pkg"
}

# Newest first, in dpkg's order.
sort_debian_versions() {
    local list=()
    mapfile -t list
    local i j t
    for ((i = 0; i < ${#list[@]}; i++)); do
        for ((j = i + 1; j < ${#list[@]}; j++)); do
            if dpkg --compare-versions "${list[j]}" gt "${list[i]}"; then
                t=${list[i]}; list[i]=${list[j]}; list[j]=$t
            fi
        done
    done
    printf '%s\n' "${list[@]}"
}

unpack_source() {
    local pkg=$1 version=$2 into=$3
    [ -f "$stage/.done-$4" ] && return 0
    rm -rf "$into"
    mkdir -p "$into"
    dpkg-source -q -x "$cache/src/${pkg}_${version#*:}.dsc" "$into/src" >/dev/null
}

# The configure lines; they are part of the key.
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF)
pcre2_cfg=(-DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_PIC=OFF)
expat_cfg=(-DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON -DEXPAT_DTD=ON)
utf8proc_cfg=(-DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF)
curl_cfg=(-DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
    -DENABLE_UNICODE=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
    -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none -DPICKY_COMPILER=OFF)
httplib_cfg=(-DHTTPLIB_COMPILE=OFF -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF
    -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF)
json_cfg=(-DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON)
gtest_cfg=(-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF)

build_cmake() {
    local name=$1 srcdir=$2
    shift 2
    [ -f "$stage/.done-$name" ] && return 0
    say "сборка $name"
    cmake -S "$srcdir" -B "$work/$name-build" "${common[@]}" -DCMAKE_INSTALL_PREFIX="$stage" "$@" \
        >"$work/$name.log" 2>&1 || { tail -n 40 "$work/$name.log" >&2; fail "$name: cmake"; }
    cmake --build "$work/$name-build" -j "$jobs" >>"$work/$name.log" 2>&1 ||
        { tail -n 40 "$work/$name.log" >&2; fail "$name: сборка"; }
    cmake --install "$work/$name-build" >>"$work/$name.log" 2>&1 ||
        { tail -n 40 "$work/$name.log" >&2; fail "$name: установка"; }
    touch "$stage/.done-$name"
}


apt_install g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev googletest
command -v "$triplet-g++-posix" >/dev/null || fail "нет $triplet-g++-posix"
enable_deb_src

v_pcre2=$(fetch_source pcre2)
v_expat=$(fetch_source expat)
v_utf8proc=$(fetch_source utf8proc)
v_curl=$(fetch_source curl)
v_json=$(fetch_source nlohmann-json3)
v_httplib=$(fetch_source cpp-httplib)
v_gtest=$(dpkg-query -W -f='${Version}' googletest)
compiler=$("$triplet-g++-posix" --version | head -n 1)

key_text=$(printf '%s\n' "pcre2 $v_pcre2" "expat $v_expat" "utf8proc $v_utf8proc" "curl $v_curl" \
    "nlohmann-json3 $v_json" "cpp-httplib $v_httplib" "googletest $v_gtest" "$compiler" "${common[*]}" "${pcre2_cfg[*]}" \
    "${expat_cfg[*]}" "${utf8proc_cfg[*]}" "${curl_cfg[*]}" "${httplib_cfg[*]}" "${json_cfg[*]}" "${gtest_cfg[*]}" \
    "$(sha256sum "$toolchain" | cut -c1-64)")
key="pcre2-${v_pcre2%%-*}_expat-${v_expat%%-*}_curl-${v_curl%%-*}_gcc-$("$triplet-g++-posix" -dumpversion)_$(printf '%s' "$key_text" | sha256sum | cut -c1-12)"
prefix=$cache/$key

if [ -f "$prefix/.complete" ]; then
    say "уже собрано: $prefix"
    echo "$prefix"
    exit 0
fi

# Installed in place (pkg-config files keep the absolute prefix); each library
# marks itself done, so an interrupted run goes on where it stopped, and the
# prefix counts as built only once .complete is written, after everything else.
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$prefix
mkdir -p "$stage"

unpack_source pcre2 "$v_pcre2" "$work/pcre2" pcre2
build_cmake pcre2 "$work/pcre2/src" "${pcre2_cfg[@]}"
unpack_source expat "$v_expat" "$work/expat" expat
# Debian's security patches test "#if XML_DTD == 1", as the configure script's
# header defines it (Debian builds with autotools); CMake's header defines it
# empty, so it is given the same value here.
[ -f "$stage/.done-expat" ] ||
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$work/expat/src/expat/expat_config.h.cmake"
build_cmake expat "$work/expat/src/expat" "${expat_cfg[@]}"
unpack_source utf8proc "$v_utf8proc" "$work/utf8proc" utf8proc
build_cmake utf8proc "$work/utf8proc/src" "${utf8proc_cfg[@]}"
unpack_source curl "$v_curl" "$work/curl" curl
build_cmake curl "$work/curl/src" "${curl_cfg[@]}"
unpack_source nlohmann-json3 "$v_json" "$work/json" nlohmann-json
build_cmake nlohmann-json "$work/json/src" "${json_cfg[@]}"
unpack_source cpp-httplib "$v_httplib" "$work/httplib" cpp-httplib
build_cmake cpp-httplib "$work/httplib/src" "${httplib_cfg[@]}"
build_cmake googletest /usr/src/googletest "${gtest_cfg[@]}"

printf '%s\n' "$key_text" >"$stage/korvane-windows-deps.txt"
touch "$stage/.complete"
say "готово: $prefix"
echo "$prefix"
