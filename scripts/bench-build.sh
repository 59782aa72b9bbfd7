# The benchmark scripts' common start, sourced by each (`. "$root/scripts/bench-build.sh"` once
# `root` is the checkout):
#   bench_build KIND LOG TARGET...  builds the targets, optimised, into the benchmark build of KIND:
#                                   `testing` (build-bench2, with the test seams the benchmarks that
#                                   drive the launcher need) or `installed` (build-bench, none); its
#                                   output goes to LOG. Sets `build`.
#   bench_program NAME              the path of the built program NAME
#   bench_work DIR                  makes DIR, the benchmark's work folder, and sets `work` to it
# QUARN_JOBS=N sets the build's parallel jobs (default 2). `dolphin` is dolphin-tool's path.
dolphin=$(command -v dolphin-tool || echo /usr/games/dolphin-tool)

bench_build() {
    local kind=$1 log=$2
    shift 2
    local options=(-DQUARN_BENCH=ON -DCMAKE_BUILD_TYPE=Release)
    case "$kind" in
        testing)
            build=$root/build-bench2
            options+=(-DQUARN_TESTING=ON)
            ;;
        installed) build=$root/build-bench ;;
        *) echo "bench_build: no benchmark build '$kind'" >&2; return 2 ;;
    esac
    # build-bench is also set up by hand with other build types (bench/README.md), so it is set back
    # to an optimised build every time; build-bench2 keeps what it was set up with.
    if [ "$kind" = installed ] || [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja "${options[@]}" > "$log"
    fi
    ninja -C "$build" -j"${QUARN_JOBS:-2}" "$@" >> "$log"
}

bench_program() { find -H "$build" -name "$1" -type f -perm -u+x | head -n1; }

bench_work() {
    mkdir -p "$1"
    work=$(cd "$1" && pwd)
}
