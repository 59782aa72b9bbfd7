#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 (ASan + UBSan) and runs each for the given seconds (default 60),
# two at a time. Findings land in build-fuzz/findings/<target>/; see fuzz/README.md.
# usage: scripts/fuzz.sh [--build-only] [seconds]
set -euo pipefail

# --build-only compiles the targets and the seed maker and stops (the test command's check that they build).
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
jobs=${QUARN_FUZZ_JOBS:-2}

cxx=$(command -v clang++-16 || true)
cc=$(command -v clang-16 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz.sh: clang-16 is needed (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi

cmake -S "$here" -B "$build" -G Ninja -DQUARN_FUZZ=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz[-_][A-Za-z0-9_-]*\): phony$/\1/p' | sort -u)
ninja -C "$build" -j"${QUARN_FUZZ_BUILD_JOBS:-2}" "${targets[@]}" quarn-disc-fuzz-seeds >/dev/null
[ "$build_only" = 1 ] && exit 0

# Seeds: generated tiny images for the disc targets, committed seed folders for the others.
seeds="$build/seeds"
rm -rf "$seeds"
"$build/fuzz/disc_image/quarn-disc-fuzz-seeds" "$seeds/disc"

run_one() {
  local target=$1 exe corpus findings
  exe=$(find "$build/fuzz" -type f -name "$target" -perm -u+x | head -n1)
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  case $target in
    fuzz-disc-*) kind=${target#fuzz-disc-}
       cp -n "$seeds/disc/$kind/"* "$corpus/" 2>/dev/null || true
       cp -n "$here/fuzz/disc_image/corpus/$kind/"* "$corpus/" 2>/dev/null || true ;;
    *) for s in "$here"/fuzz/*/seeds/"$target" "$here"/fuzz/*/seeds/"${target#fuzz_}"; do
         [ -d "$s" ] && cp -n "$s"/* "$corpus/" 2>/dev/null || true
       done ;;
  esac
  local log="$findings/run.log"
  if "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    echo "$target: ok, $(grep -o 'Done [0-9]* runs' "$log" | tail -n1 | cut -d' ' -f2) executions"
  else
    echo "$target: FINDING, see $findings (log: $log)"
    return 1
  fi
}

status=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" & pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
