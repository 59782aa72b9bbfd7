#!/usr/bin/env bash
# Builds the libraries the Windows launcher links, for x86_64 MinGW-w64, from Debian's source
# packages (fetched with `apt-get source` through a deb-src list of our own, so the machine's apt
# setup is left alone). zlib is Debian's MinGW package; Boost's headers come from Debian's
# architecture-independent -dev package, its source package being several hundred megabytes.
# Cryptography and TLS are Windows' own (CNG, and Schannel under libcurl). Only the tests' disc builders, which make
# their encrypted fixtures with a library of their own, use OpenSSL's libcrypto: it is built here
# for them and never linked into the launcher.
#
# Everything lands in a cache folder outside the checkout, keyed by what the libraries are built
# from (the pinned versions, the build steps below and the toolchain file), so a second run reuses
# it, a changed pin or step rebuilds, and a change to the rest of this script (its comments, the
# fetching, the cache keeping) does not. The last line of standard output is the prefix to hand to
# CMake as QUARN_WINDOWS_DEPS; progress goes to standard error.
#
#   scripts/windows-deps.sh            build what is missing
#   QUARN_WINDOWS_DEPS_CACHE=DIR ...   use DIR instead of ~/.cache/quarn-windows-deps
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32

# Debian bookworm's versions, each stated here only; the security suite serves no sources, so
# versions are pinned to the main suite's.
sources=(
  libzstd=1.5.4+dfsg2-5
  xz-utils=5.4.1-1+deb12u1
  bzip2=1.0.8-5
  libpng1.6=1.6.39-2+deb12u5
  nlohmann-json3=3.11.2-2
  cpp-httplib=0.11.4+ds-1+deb12u1
  googletest=1.12.1-0.2
  openssl=3.0.20-1~deb12u2
  libsdl2=2.26.5+dfsg-1
  curl=7.88.1-10+deb12u15
  libzip=1.7.3-1
)
boost_deb=libboost1.81-dev

# The build steps, one function a library, run in this order.
steps=(zstd xz bzip2 libpng sdl2 curl libzip nlohmann_json cpp_httplib googletest openssl boost)

unpack() {  # unpack SOURCE_PACKAGE -> prints the source folder of its pinned version
  local pin
  for pin in "${sources[@]}"; do
    [ "${pin%%=*}" = "$1" ] || continue
    (cd "$work" && dpkg-source -q -x "$cache/downloads/${1}_${pin#*=}.dsc" "$1" >&2)
    echo "$work/$1"
    return
  done
  echo "windows-deps: no pinned version of $1" >&2
  return 1
}

cmake_dep() {  # cmake_dep SOURCE_DIR [CMAKE ARGS...]
  local src=$1
  shift
  local build="$work/build-$(basename "$src")"
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUARN_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF "$@" >&2
  cmake --build "$build" -j"$jobs" >&2
  cmake --install "$build" >"$build/install.log" || { cat "$build/install.log" >&2; return 1; }
}

licence() {  # licence NAME FILE: the licences the Windows package carries
  mkdir -p "$prefix/licenses/$1"
  cp "$2" "$prefix/licenses/$1/"
}

build_zstd() {
  local src
  src=$(unpack libzstd)
  cmake_dep "$src/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
  licence zstd "$src/LICENSE"
}

build_xz() {
  local src
  src=$(unpack xz-utils)
  cmake_dep "$src"
  licence xz "$src/COPYING"
}

build_bzip2() {
  local src c
  src=$(unpack bzip2)
  (
    cd "$src"
    objects=()
    for c in blocksort huffman crctable randtable compress decompress bzlib; do
      $triplet-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$c.c" -o "$work/bz-$c.o"
      objects+=("$work/bz-$c.o")
    done
    $triplet-ar rcs "$prefix/lib/libbz2.a" "${objects[@]}"
    cp bzlib.h "$prefix/include/"
  )
  licence bzip2 "$src/LICENSE"
}

build_libpng() {
  local src
  src=$(unpack libpng1.6)
  cmake_dep "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -DZLIB_USE_STATIC_LIBS=ON
  licence libpng "$src/LICENSE"
  # zlib itself is Debian's MinGW package; its licence travels with libpng's.
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$work/zlib-copyright" 2>/dev/null &&
    licence zlib "$work/zlib-copyright"
}

# SDL for the game controllers only: joystick, game controller, haptic and events, with every
# Windows controller back end (XInput, DirectInput, Raw Input, HIDAPI) and the virtual joysticks the
# tests drive. No audio or render subsystem and no OpenGL, Vulkan or Direct3D, so nothing pulls in
# the sound or graphics stacks. The video subsystem stays (it is never started): on Windows the
# DirectInput back ends borrow its helper window, and SDL does not link without it.
build_sdl2() {
  local src
  src=$(unpack libsdl2)
  cmake_dep "$src" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON -DSDL_CCACHE=OFF \
    -DSDL_AUDIO=OFF -DSDL_VIDEO=ON -DSDL_RENDER=OFF -DSDL_POWER=OFF -DSDL_FILESYSTEM=OFF -DSDL_SENSOR=OFF \
    -DSDL_LOCALE=OFF -DSDL_MISC=OFF -DSDL_WASAPI=OFF -DSDL_RENDER_D3D=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF \
    -DSDL_VULKAN=OFF -DSDL_JOYSTICK=ON -DSDL_HAPTIC=ON -DSDL_EVENTS=ON -DSDL_DIRECTX=ON -DSDL_XINPUT=ON \
    -DSDL_HIDAPI=ON -DSDL_HIDAPI_JOYSTICK=ON -DSDL_VIRTUAL_JOYSTICK=ON
  licence sdl2 "$src/LICENSE.txt"
}

# libcurl for the builder-pack download: HTTP and HTTPS only, TLS through Schannel and the
# system's certificate store, no CA bundle compiled in, none of the optional libraries.
build_curl() {
  local src
  src=$(unpack curl)
  cmake_dep "$src" -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_NGHTTP2=OFF -DENABLE_UNIX_SOCKETS=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_NTLM=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  licence curl "$src/COPYING"
}

# libzip for the builder packs, with zlib, bzip2 and xz like Debian's; no encryption (packs carry
# none). liblzma's header needs telling it is linked statically.
build_libzip() {
  local src
  src=$(unpack libzip)
  cmake_dep "$src" -DCMAKE_C_FLAGS=-DLZMA_API_STATIC -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=ON -DENABLE_LZMA=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  licence libzip "$src/LICENSE"
}

build_nlohmann_json() {
  local src
  src=$(unpack nlohmann-json3)
  cmake_dep "$src" -DJSON_BuildTests=OFF -DJSON_Install=ON
  licence nlohmann-json "$src/LICENSE.MIT"
}

build_cpp_httplib() {
  local src
  src=$(unpack cpp-httplib)
  cp "$src/httplib.h" "$prefix/include/"
  licence cpp-httplib "$src/LICENSE"
}

build_googletest() {
  local src
  src=$(unpack googletest)
  cmake_dep "$src" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

# OpenSSL's libcrypto, for the tests' fixture builders only.
build_openssl() {
  local src
  src=$(unpack openssl)
  (
    cd "$src"
    ./Configure mingw64 no-shared no-module no-tests no-engine no-dso no-ui-console \
      --cross-compile-prefix=$triplet- --prefix="$prefix" --libdir=lib >&2
    make -j"$jobs" build_generated >&2
    make -j"$jobs" libcrypto.a >&2
    cp libcrypto.a "$prefix/lib/"
    cp -r include/openssl "$prefix/include/"
  )
}

# Boost's headers from the Debian package. Its package files find the headers three folders above
# their own: keep Debian's layout.
build_boost() {
  local deb
  deb=$(ls "$cache/downloads/${boost_deb}"_*.deb | head -1)
  dpkg-deb -x "$deb" "$work/boost"
  cp -a "$work/boost/usr/include/boost" "$prefix/include/"
  mkdir -p "$prefix/lib/x86_64-linux-gnu"
  cp -a "$work/boost/usr/lib/x86_64-linux-gnu/cmake" "$prefix/lib/x86_64-linux-gnu/"
  licence boost "$work/boost/usr/share/doc/$boost_deb/copyright"
}

# What the libraries are built from, as bash itself prints it (without comments or layout): the pins,
# the steps and their helpers, and the toolchain file.
recipe() {
  printf '%s\n' "$triplet" "$boost_deb" "${sources[@]}" "${steps[@]}"
  declare -f unpack cmake_dep licence
  local step
  for step in "${steps[@]}"; do declare -f "build_$step"; done
  cat "$toolchain"
}

cache="${QUARN_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarn-windows-deps}"
key=$(recipe | sha256sum | cut -c1-16)
prefix="$cache/$key"
log() { echo "windows-deps: $*" >&2; }

reuse() {
  [ -f "$prefix/.complete" ] || return 1
  touch "$prefix/.used" 2>/dev/null || true  # a cache the user cannot write to is still used
  log "reusing $prefix"
  echo "$prefix"
}
reuse && exit 0

# Checkouts of this machine share the cache: one builds, the others wait for it and reuse it.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
reuse && exit 0

jobs=${QUARN_JOBS:-$(nproc)}
mkdir -p "$cache/apt/lists/partial" "$cache/downloads"

# A deb-src list with the machine's own mirror and keyring, without the security suite.
mirror=http://deb.debian.org/debian
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  found=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  [ -n "$found" ] && mirror=$found
fi
cat >"$cache/apt/deb-src.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_opts=(-o "Dir::Etc::sourcelist=$cache/apt/deb-src.sources" -o Dir::Etc::sourceparts=-
          -o "Dir::State::Lists=$cache/apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)

need_download=0
for pin in "${sources[@]}"; do
  [ -f "$cache/downloads/${pin%%=*}_${pin#*=}.dsc" ] || need_download=1
done
if ((need_download)); then
  log "fetching Debian's source package lists"
  apt-get "${apt_opts[@]}" update -q >&2
  (cd "$cache/downloads" && apt-get "${apt_opts[@]}" source --download-only -q "${sources[@]}" >&2)
fi
if ! ls "$cache/downloads/${boost_deb}"_*.deb >/dev/null 2>&1; then
  log "fetching $boost_deb (headers only are used)"
  (cd "$cache/downloads" && apt-get download -q "$boost_deb" >&2)
fi

work="$cache/work-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
log "building into $prefix"
for step in "${steps[@]}"; do
  log "building $step"
  "build_$step"
done
rm -rf "$work"
touch "$prefix/.complete" "$prefix/.used"

# Builds of other recipes may belong to another checkout that still uses them: only those unused for
# a month (and work folders a run left behind as long ago) are of no further use.
for old in "$cache"/*; do
  [[ "$(basename "$old")" =~ ^(work-)?[0-9a-f]{16}$ && "$old" != "$prefix" ]] || continue
  stamp="$old/.used"
  [ -e "$stamp" ] || stamp="$old/.complete"
  [ -e "$stamp" ] || stamp=$old
  [ -n "$(find "$stamp" -maxdepth 0 -mtime +30)" ] && rm -rf "$old"
done
log "done"
echo "$prefix"
