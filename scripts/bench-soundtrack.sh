#!/usr/bin/env bash
# Track streaming benchmark (not part of CI): get_track_wav of a 15-minute stereo track (160 MB of WAV)
# through `quarn-launcher call` and through the bridge of `quarn-launcher --serve`, alternating with
# ffmpeg decoding the same track to a WAV on its standard output. Each side's first byte, whole time
# and peak resident memory (the process's own, as the kernel counts it).
# usage: scripts/bench-soundtrack.sh [WORK_DIR]   (default /tmp/quarn-bench-soundtrack); RUNS=N (default 5)
# Targets: peak memory < 32 MB whatever the track's length; first byte within 50 ms.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
runs=${RUNS:-5}
bench_work "${1:-/tmp/quarn-bench-soundtrack}"
bench_build testing "$work/build.log" quarn-launcher
launcher=$build/src/main/quarn-launcher

# A prepared game (readiness marker against a release table of its own) whose sound archive holds
# one stereo 44.1 kHz track of 1,250,000 frames (15 min 7 s).
game=$work/data/io.quarn.launcher/game/KXVP4A
if [ ! -f "$game/files/sound.rcf" ]; then
    mkdir -p "$game/sys" "$game/files"
    printf 'program' > "$game/sys/main.dol"
    cat > "$work/layout.json" <<JSON
{"members": [{"name": "sound\\\\music\\\\long.rsd", "also_out": "$work/track.rsd",
  "track": {"path": "d:\\\\sounds\\\\music\\\\long.wav", "channels": 2, "rate": 44100, "frames": 1250000,
            "audio": "random", "seed": 5}}]}
JSON
    python3 "$root/tests/fixtures/soundgen/soundgen.py" archive --layout "$work/layout.json" --out "$game/files/sound.rcf"
fi
dol=$(sha256sum "$game/sys/main.dol" | cut -d' ' -f1)
printf '%s' "$dol" > "$game/.quarn-launcher-ready"
cat > "$work/releases.json" <<JSON
[{"disc_id": "KXVP4A", "region": "PAL", "dol_sha256": "$dol", "function_index": "data/function-index.tsv",
  "ext_interrupt_dispatch": 2151388532, "sched_lock_offset": 10576, "frontend_package_size": 1632026}]
JSON

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
XDG_DATA_HOME=$work/data QUARN_TEST_RELEASES=$work/releases.json PYTHONPATH="$root/bench" \
    python3 - "$launcher" "$work/track.rsd" "$runs" <<'PY'
import http.client, json, os, re, statistics, subprocess, sys, time
from launcher_serve import start_serving

launcher, track, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
WAV = 44 + 1250000 * 32 * 2 * 2

def piped(argv):
    """first-byte seconds, whole seconds, bytes, peak RSS MiB of a program writing to a pipe"""
    start = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = None
    total = 0
    while True:
        chunk = p.stdout.read1(1 << 20)
        if not chunk:
            break
        if first is None:
            first = time.monotonic() - start
        total += len(chunk)
    _, status, usage = os.wait4(p.pid, 0)
    whole = time.monotonic() - start
    if status != 0:
        sys.exit("%s failed" % argv[0])
    return first, whole, total, usage.ru_maxrss / 1024

def vm(pid, key):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^%s:\s+(\d+) kB" % key, f.read(), re.M).group(1)) / 1024

def bridge_run():
    server, port, token = start_serving(launcher)
    try:
        time.sleep(1)
        rest = vm(server.pid, "VmHWM")
        conn = http.client.HTTPConnection("127.0.0.1", port)
        start = time.monotonic()
        conn.request("POST", "/invoke/get_track_wav", body=json.dumps({"id": 0}),
                     headers={"X-Quarn-Token": token, "Content-Type": "application/json"})
        res = conn.getresponse()
        first = None
        total = 0
        while True:
            chunk = res.read1(1 << 20) if hasattr(res, "read1") else res.read(1 << 20)
            if not chunk:
                break
            if first is None:
                first = time.monotonic() - start
            total += len(chunk)
        whole = time.monotonic() - start
        if res.status != 200:
            sys.exit("get_track_wav over the bridge: %d" % res.status)
        return first, whole, total, vm(server.pid, "VmHWM"), rest
    finally:
        server.terminate()
        server.wait()

rows = {"call": [], "ffmpeg": [], "bridge": []}
for r in range(1, runs + 1):
    rows["call"].append(piped([launcher, "call", "get_track_wav", '{"id": 0}']))
    rows["ffmpeg"].append(piped(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", track, "-f", "wav", "-"]))
    rows["bridge"].append(bridge_run())
    c, f, b = rows["call"][-1], rows["ffmpeg"][-1], rows["bridge"][-1]
    print("run %d: call first %.1f ms whole %.2f s peak %.1f MiB | ffmpeg first %.1f ms whole %.2f s peak %.1f MiB | "
          "bridge first %.1f ms whole %.2f s server peak %.1f MiB (at rest %.1f)" %
          (r, c[0] * 1e3, c[1], c[3], f[0] * 1e3, f[1], f[3], b[0] * 1e3, b[1], b[3], b[4]))
    for name in ("call", "bridge"):
        if rows[name][-1][2] != WAV:
            sys.exit("%s gave %d bytes, not %d" % (name, rows[name][-1][2], WAV))

med = lambda name, i: statistics.median(x[i] for x in rows[name])
print()
for name in ("call", "bridge"):
    peak, first = med(name, 3), med(name, 0) * 1e3
    print("%-6s median: first byte %.1f ms (target <= 50: %s), whole %.2f s (ffmpeg %.2f s: %.1f x faster), "
          "peak %.1f MiB (target < 32: %s; ffmpeg %.1f MiB)" %
          (name, first, "met" if first <= 50 else "MISSED", med(name, 1), med("ffmpeg", 1),
           med("ffmpeg", 1) / med(name, 1), peak, "met" if peak < 32 else "MISSED", med("ffmpeg", 3)))
print("bridge server at rest before the call: %.1f MiB; the call added %.1f MiB" %
      (med("bridge", 4), med("bridge", 3) - med("bridge", 4)))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
