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

# Each step's output is kept beside the build, so the end of the run can say which steps failed and
# which tests needed their rerun: a long log's tail is often all a CI page shows.
logs="$build/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
failed_steps=()
step() {  # name, command...
  local name=$1
  shift
  "$@" 2>&1 | tee "$logs/$name.log" || failed_steps+=("$name")
}
step format bash "$root/scripts/check-format.sh"
# The process tests run two at a time on a two-core machine, where a wait can run out under load: a
# test that fails runs once more, and ctest's log shows both runs.
step ctest bash -c 'cd "$1" && ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2' _ "$build"
step page bash "$root/tests/e2e/run.sh" "$build/src/main/quarn-launcher"
# Every other build configuration README.md, bench/README.md and fuzz/README.md name compiles: the release
# build (and the benchmarks built without test seams), the optimised testing build the preparation benchmarks
# use, and the fuzz targets (clang 16).
# -O3 meets warnings -O2 does not, so these are builds of their own, only compiled.
compile_config() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" "${launcher[@]}" >/dev/null && cmake --build "$dir" -j"$(nproc)"
}
step release compile_config "$build-release" -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTING=OFF -DQUARN_BENCH=ON
step release-testing compile_config "$build-release-testing" -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTING=ON -DQUARN_BENCH=ON
step fuzz env QUARN_FUZZ_BUILD_JOBS="$(nproc)" bash "$root/scripts/fuzz.sh" --build-only
if [ "${QUARN_SKIP_WINDOWS:-0}" != 1 ]; then
  step windows env QUARN_TEST_BUILD_DIR="$build" bash "$root/scripts/build-windows.sh" --tests
fi

# A test that passed only on its rerun is a fault to find, so the summary names it too.
reruns=$(cat "$logs"/*.log | sed -n \
  -e 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*\(Failed\|Timeout\|Exception\).*/\1/p' \
  -e 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\(Subprocess aborted\|SEGFAULT\|Child aborted\).*/\1/p' \
  -e 's/^Page test files that failed: \(.*\); running them once more$/\1/p' | sort -u | tr '\n' ' ')
echo
echo "== test.sh summary (logs in $logs) =="
echo "tests that failed at least once: ${reruns:-none}"
if [ ${#failed_steps[@]} -ne 0 ]; then
  echo "steps that failed: ${failed_steps[*]}"
  exit 1
fi
echo "every step passed"
