#!/usr/bin/env bash
# Start-up benchmark (not part of CI): `quarn-launcher --version` and `call get_state` against `true` and a
# do-nothing program linked with the launcher's own libraries (the no-GUI floor), `--serve`'s resident memory
# at rest, and the window's start-to-mapped time under Xvfb; runs alternate. Peak memory is the kernel's
# count for the process (ru_maxrss).
# usage: scripts/bench-startup.sh [BEFORE_LAUNCHER]   RUNS=N (default 21)
#   BEFORE_LAUNCHER, another build's quarn-launcher, is measured beside this one (e.g. the last one that
#   linked the window libraries).
# Targets: --version and call get_state <= 1.5x the floor; --serve at rest < 24 MB; the window's
# start-to-mapped time not above BEFORE_LAUNCHER's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench-build.sh"
runs=${RUNS:-21}
bench_build testing /dev/null quarn-launcher quarn-bench-startup-floor
launcher=$build/src/main/quarn-launcher
floor=$(bench_program quarn-bench-startup-floor)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 1280x1024x24" env PYTHONPATH="$root/bench" \
    python3 - "$launcher" "$floor" "$work" "$runs" "${1:-}" <<'PY'
import os, re, statistics, subprocess, sys, time
from launcher_serve import start_serving

launcher, floor, work, runs, before = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), GSETTINGS_BACKEND="memory")
no_display = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

# Wall time of a direct start; the peak from a second start through GNU time, whose small process is
# what the program's peak starts from (a child of this Python would count Python's pages too).
peak_file = os.path.join(work, "peak")
def timed(argv, environment=env):
    start = time.monotonic()
    status = subprocess.call(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    elapsed = time.monotonic() - start
    status |= subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=environment)
    if status != 0:
        sys.exit("%s failed" % " ".join(argv))
    with open(peak_file) as f:
        return elapsed, int(f.read().split()[-1]) / 1024

def vm(pid, key):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^%s:\s+(\d+) kB" % key, f.read(), re.M).group(1)) / 1024

def serve_at_rest(binary):
    p, _, _ = start_serving(binary, env)
    time.sleep(5)
    with open("/proc/%d/maps" % p.pid) as f:
        gtk = "libgtk-3" in f.read()
    rss = vm(p.pid, "VmRSS")
    p.terminate()
    p.wait()
    return rss, gtk

def window_mapped(binary):
    start = time.monotonic()
    p = subprocess.Popen([binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Velmora Launcher$"],
                       stdout=subprocess.DEVNULL, timeout=60, check=True)
        return time.monotonic() - start
    finally:
        p.terminate()
        p.wait()

sides = [("now", launcher)] + ([("before", before)] if before else [])
rows = {}
def add(name, value):
    rows.setdefault(name, []).append(value)

for r in range(runs):
    add("true", timed(["true"]))
    add("floor", timed([floor]))
    for side, binary in sides:
        add(side + " --version", timed([binary, "--version"]))
        add(side + " call get_state", timed([binary, "call", "get_state", "{}"], no_display))
    if r < 5:
        for side, binary in sides:
            add(side + " --serve", serve_at_rest(binary))
            add(side + " window", window_mapped(binary))

med = lambda name, i=None: statistics.median(x if i is None else x[i] for x in rows[name])
floor_s = med("floor", 0)
print("true: %.1f ms, %.1f MiB; floor: %.1f ms, %.1f MiB (medians of %d)" %
      (med("true", 0) * 1e3, med("true", 1), floor_s * 1e3, med("floor", 1), runs))
for side, _ in sides:
    for what in ("--version", "call get_state"):
        t, m = med(side + " " + what, 0), med(side + " " + what, 1)
        ratio = t / floor_s
        print("%-6s %-15s %6.1f ms %6.1f MiB peak  %.2f x the floor (target <= 1.5: %s)" %
              (side, what, t * 1e3, m, ratio, "met" if ratio <= 1.5 else "MISSED"))
    rss = med(side + " --serve", 0)
    gtk = any(x[1] for x in rows[side + " --serve"])
    print("%-6s --serve at rest  RSS %.1f MiB%s (target < 24: %s)" %
          (side, rss, ", GTK mapped" if gtk else ", no GTK", "met" if rss < 24 else "MISSED"))
    print("%-6s window start to mapped %.0f ms (median of 5)" % (side, med(side + " window") * 1e3))
if before:
    print("window: now / before = %.2f (target <= 1)" % (med("now window") / med("before window")))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
