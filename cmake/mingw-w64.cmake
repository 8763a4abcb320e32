# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
#
#   prefix=$(bash scripts/windows-deps.sh | tail -n 1)
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DKORVANE_WIN_PREFIX="$prefix" -DKORVANE_BUILD_GUI=OFF
#
# KORVANE_WIN_PREFIX is the folder scripts/windows-deps.sh installed the
# libraries into (PCRE2, expat, utf8proc, libcurl with Schannel, GoogleTest,
# nlohmann-json). Other prefixes (a cross-built Qt) may be added to
# CMAKE_PREFIX_PATH and CMAKE_FIND_ROOT_PATH by the caller.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KORVANE_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVANE_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_NM ${KORVANE_MINGW_TRIPLET}-nm CACHE FILEPATH "")

# The prefix travels into try_compile projects through the environment.
if(KORVANE_WIN_PREFIX)
  set(ENV{KORVANE_WIN_PREFIX} "${KORVANE_WIN_PREFIX}")
elseif(DEFINED ENV{KORVANE_WIN_PREFIX})
  set(KORVANE_WIN_PREFIX "$ENV{KORVANE_WIN_PREFIX}")
endif()
set(KORVANE_WIN_PREFIX "${KORVANE_WIN_PREFIX}" CACHE PATH
    "Windows libraries installed by scripts/windows-deps.sh")

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLET})
if(KORVANE_WIN_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${KORVANE_WIN_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${KORVANE_WIN_PREFIX}")
  # pkg-config looks only at the Windows libraries, never at the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${KORVANE_WIN_PREFIX}/lib/pkgconfig:${KORVANE_WIN_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (ctest, gtest_discover_tests).
find_program(KORVANE_WINE NAMES wine wine64)
if(KORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE})
endif()
