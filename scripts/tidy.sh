#!/usr/bin/env bash
# Runs clang-tidy (LLVM 16: 14 cannot parse libstdc++ 12's std::expected) with .clang-tidy over the
# launcher's sources, using the testing build's compile commands. Not part of CI: it takes minutes.
# Usage: bash scripts/tidy.sh [FILE...]   (default: every .cpp under src/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QUARN_TEST_BUILD_DIR:-$root/build-test}"
command -v clang-tidy-16 >/dev/null || { apt-get install -y -q clang-tidy-16 >/dev/null; }
[ -f "$build/compile_commands.json" ] || cmake -S "$root" -B "$build" -G Ninja -DQUARN_TESTING=ON >/dev/null
cd "$root"
if [ $# -eq 0 ]; then mapfile -t files < <(git ls-files 'src/*.cpp'); else files=("$@"); fi
# libstdc++ 12 gates <expected> on a concepts level clang 16 implements but does not announce; the
# compile commands are g++'s, so name the language level clang 16 knows.
extra=(--extra-arg=-std=c++2b --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-macro-redefined --extra-arg=-Wno-unknown-warning-option)
status=0
for f in "${files[@]}"; do
  clang-tidy-16 -p "$build" --quiet "${extra[@]}" "$f" 2>/dev/null || status=1
done
exit $status
