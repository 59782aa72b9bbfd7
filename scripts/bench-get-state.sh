#!/usr/bin/env bash
# get_state benchmark (not part of CI): get_state over the bridge of `quarn-launcher --serve` on a ready game,
# alternating with GET /index.html (a static asset) on the same kept-alive connection, and the file system calls
# of one get_state counted with `strace -c` on the serving process.
# usage: scripts/bench-get-state.sh [WORK_DIR]   (default /tmp/quarn-bench-get-state); CALLS=N (default 2000)
# Targets: get_state p50 <= 2x the static asset's p50; <= 12 file system calls per get_state.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
calls=${CALLS:-2000}
bench_work "${1:-/tmp/quarn-bench-get-state}"
bench_build testing /dev/null quarn-launcher
launcher=$build/src/main/quarn-launcher

# A ready game: main.dol, the readiness marker, and a release table of our own naming its digest; the
# checkout's stand-in builder is found, so get_state does its whole lookup.
game=$work/data/io.quarn.launcher/game/KXVP4A
mkdir -p "$game/sys"
printf 'program' > "$game/sys/main.dol"
dol=$(sha256sum "$game/sys/main.dol" | cut -d' ' -f1)
printf '%s' "$dol" > "$game/.quarn-launcher-ready"
printf 'KXVP4A\n' > "$work/data/io.quarn.launcher/game/active-release"
cat > "$work/releases.json" <<JSON
[{"disc_id": "KXVP4A", "region": "PAL", "dol_sha256": "$dol", "function_index": "data/function-index.tsv",
  "ext_interrupt_dispatch": 2151388532, "sched_lock_offset": 10576, "frontend_package_size": 1632026}]
JSON

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" QUARN_TEST_RELEASES="$work/releases.json" \
    QUARN_NATIVE_BUILDER_ROOT="$root/native-builder" PYTHONPATH="$root/bench" \
    python3 - "$launcher" "$work" "$calls" <<'PY'
import http.client, json, os, re, signal, statistics, subprocess, sys, time
from launcher_serve import start_serving

launcher, work, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
server, port, token = start_serving(launcher)
try:
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.connect()
    import socket
    conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # as browsers do
    headers = {"X-Quarn-Token": token, "Content-Type": "application/json"}

    def state():
        conn.request("POST", "/invoke/get_state", body="{}", headers=headers)
        res = conn.getresponse()
        body = res.read()
        return res.status, body

    def asset():
        conn.request("GET", "/index.html")
        res = conn.getresponse()
        return res.status, res.read()

    status, body = state()
    view = json.loads(body)
    if status != 200 or not view["game_ready"] or not view["builder_available"]:
        sys.exit("the benchmark's game is not ready or has no builder: %s" % body[:300])

    times = {"get_state": [], "asset": []}
    for i in range(calls):
        for name, fn in (("get_state", state), ("asset", asset)):
            start = time.perf_counter()
            st, _ = fn()
            times[name].append(time.perf_counter() - start)
            if st != 200:
                sys.exit("%s answered %d" % (name, st))
    p50 = {k: statistics.median(v) for k, v in times.items()}
    rate = {k: len(v) / sum(v) for k, v in times.items()}
    ratio = p50["get_state"] / p50["asset"]
    print("get_state p50 %.0f us (%.1f k/s); GET /index.html p50 %.0f us (%.1f k/s): %.2f x (target <= 2: %s)" %
          (p50["get_state"] * 1e6, rate["get_state"] / 1e3, p50["asset"] * 1e6, rate["asset"] / 1e3, ratio,
           "met" if ratio <= 2 else "MISSED"))

    # The file system calls of get_state alone: strace attached for a known number of calls.
    counted = 200
    summary = os.path.join(work, "strace.txt")
    tracer = subprocess.Popen(["strace", "-f", "-c", "-o", summary, "-p", str(server.pid)],
                              stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    for _ in range(counted):
        state()
    time.sleep(0.5)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    file_calls = ("open", "openat", "openat2", "stat", "lstat", "fstat", "newfstatat", "statx", "access",
                  "faccessat", "faccessat2", "read", "pread64", "readlink", "readlinkat", "getdents64", "mkdir",
                  "mkdirat", "chmod", "fchmod", "fchmodat", "close", "lseek")
    per = {}
    with open(summary) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[-1] in file_calls:
                per[parts[-1]] = int(parts[3]) / counted
    counted_names = ("open", "openat", "openat2", "stat", "lstat", "newfstatat", "statx", "access", "faccessat",
                     "faccessat2", "read", "pread64", "readlink", "readlinkat", "mkdir", "mkdirat", "getdents64")
    total = sum(v for k, v in per.items() if k in counted_names)
    print("file system calls per get_state: %.1f (target <= 12: %s): %s" %
          (total, "met" if total <= 12 else "MISSED",
           ", ".join("%s %.1f" % (k, v) for k, v in sorted(per.items(), key=lambda kv: -kv[1]))))
finally:
    server.terminate()
    server.wait()
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
