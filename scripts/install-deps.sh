#!/usr/bin/env bash
# Installs the Debian packages the launcher needs; safe to run again.
#   install-deps.sh run    what building, packaging and running the launcher needs (a player's install)
#   install-deps.sh test   that plus the test, benchmark, fuzzing and packaging-check tools, and what
#                          the Windows cross build and its Wine suite need (the test command runs it)
#   install-deps.sh windows       what the Windows cross build and its installer need
#   install-deps.sh windows-test  that plus Wine, for the Windows suite
#   install-deps.sh        the same as test
set -euo pipefail
purpose=${1:-test}

# Building the launcher and its Debian package (gettext's msgfmt compiles the text catalogues).
build_packages=(
  cmake ninja-build g++ pkg-config file dpkg-dev gettext
)
# Libraries of the launcher itself.
library_packages=(
  libwebkit2gtk-4.1-dev libsdl2-dev
  libpng-dev libssl-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libxxhash-dev
  libzip-dev zipcmp zipmerge ziptool libcurl4-openssl-dev nlohmann-json3-dev libboost1.81-dev
)
# What the launcher starts at run time: the game builder's Python.
runtime_packages=(
  python3
)
# Tests, benchmarks, fuzzing and the checks of the installed files.
test_packages=(
  git clang-format clang-tidy-16
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libcpp-httplib-dev
  xvfb xauth xdotool x11-utils imagemagick chromium dolphin-emu openssl
  desktop-file-utils appstream locales ffmpeg
  strace  # kills at exact system calls in the crash-safety tests
)

# The Windows cross build (MinGW-w64, its zlib, the installer's NSIS), and Wine for its tests.
windows_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev zip nsis
)
windows_test_packages=(
  wine64 python3
)

case "$purpose" in
  run) packages=("${build_packages[@]}" "${library_packages[@]}" "${runtime_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${library_packages[@]}" "${runtime_packages[@]}" "${test_packages[@]}"
                  "${windows_packages[@]}" "${windows_test_packages[@]}") ;;
  windows) packages=("${build_packages[@]}" "${windows_packages[@]}") ;;
  windows-test) packages=("${build_packages[@]}" "${windows_packages[@]}" "${windows_test_packages[@]}") ;;
  *) echo "usage: $0 [run|test|windows|windows-test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "$purpose" = test ]; then
  # Node may come from another source that bundles npm; only ask Debian for it when absent.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# playwright-core drives Debian's chromium for the page tests; it never downloads a browser.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$purpose" = test ] && [ -f "$here/tests/e2e/package.json" ] && [ ! -d "$here/tests/e2e/node_modules/playwright-core" ]; then
  (cd "$here/tests/e2e" && npm install --no-audit --no-fund --loglevel=error)
fi
