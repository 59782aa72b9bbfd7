#!/usr/bin/env bash
# Builds the testing variant and runs every test: the C++ suites under ctest, the page's end-to-end
# suite in headless Chromium, then the Windows cross build's suites under Wine. Installs whatever is
# missing first. QUARN_SKIP_WINDOWS=1 leaves the Windows run out (a quicker loop while working on
# Linux-only code; CI always runs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QUARN_TEST_BUILD_DIR:-$root/build-test}"
# The suites check the launcher's English texts, so they run in the C locale (with UTF-8) whatever
# the machine's language; the tests of the other languages set theirs.
export LC_ALL=C.UTF-8

bash "$root/scripts/install-deps.sh" test
# A compiler cache, where the machine has one, makes rebuilds in several checkouts cheap.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The benchmarks are compiled with the tests (never run here), so a change that breaks them shows.
cmake -S "$root" -B "$build" -G Ninja -DQUARN_TESTING=ON -DQUARN_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
cmake --build "$build" -j"$(nproc)"

status=0
bash "$root/scripts/check-format.sh" || status=1
# The process tests run two at a time on a two-core machine, where a wait can run out under load: a
# test that fails runs once more, and ctest's log shows both runs.
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2) || status=1
if [ -x "$root/tests/e2e/run.sh" ]; then
  bash "$root/tests/e2e/run.sh" "$build/src/main/quarn-launcher" || status=1
fi
# Every other build configuration README.md, bench/README.md and fuzz/README.md name compiles: the release
# build (and the benchmarks built without test seams), the optimised testing build the preparation benchmarks
# use, and the fuzz targets (clang 16).
# -O3 meets warnings -O2 does not, so these are builds of their own, only compiled.
compile_config() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" "${launcher[@]}" >/dev/null && cmake --build "$dir" -j"$(nproc)"
}
compile_config "$build-release" -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTING=OFF -DQUARN_BENCH=ON || status=1
compile_config "$build-release-testing" -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTING=ON -DQUARN_BENCH=ON || status=1
QUARN_FUZZ_BUILD_JOBS=$(nproc) bash "$root/scripts/fuzz.sh" --build-only || status=1
if [ "${QUARN_SKIP_WINDOWS:-0}" != 1 ]; then
  QUARN_TEST_BUILD_DIR="$build" bash "$root/scripts/build-windows.sh" --tests || status=1
fi
exit $status
