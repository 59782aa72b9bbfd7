#!/usr/bin/env bash
# Installs every Debian package the launcher, its tests and its tools need; safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libwebkit2gtk-4.1-dev libcpp-httplib-dev libsdl2-dev
  libpng-dev libssl-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libzip-dev zipcmp zipmerge ziptool libcurl4-openssl-dev nlohmann-json3-dev libboost1.81-dev
  xvfb xauth xdotool imagemagick chromium python3 dolphin-emu
  file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node may come from another source that bundles npm; only ask Debian for it when absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# playwright-core drives Debian's chromium for the page tests; it never downloads a browser.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/tests/e2e/package.json" ] && [ ! -d "$here/tests/e2e/node_modules/playwright-core" ]; then
  (cd "$here/tests/e2e" && npm install --no-audit --no-fund --loglevel=error)
fi
