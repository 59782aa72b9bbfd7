#!/usr/bin/env python3
"""The launcher's window on Windows under Wine, with a stand-in for Microsoft Edge (fake_edge.exe,
registered as msedge.exe where Windows lists installed programs) on a virtual display.

The launcher starts Edge in app mode on its own page with its own profile under the data folder;
the page is served; a `call` on the same data folder is refused while the window is open; a second
start brings the window back (it was minimized) and ends at once; closing the window ends the
launcher; a launcher killed outright takes its window with it; and --fullscreen asks Edge for
the whole screen.

    window_road.py WINE_RUN PREFIX LAUNCHER_EXE FAKE_EDGE_EXE WORK_DIR    (inside xvfb-run)
"""
import os
import shutil
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

wine_run, prefix, launcher, fake_edge, work = sys.argv[1:6]
work = Path(work)


def windows_path(path: Path) -> str:
    # Wine shows the Linux root as drive Z:.
    return "Z:" + str(path.resolve()).replace("/", "\\")


if work.exists():
    shutil.rmtree(work)
home = work / "Профиль ü"
edge = work / "Programme ж" / "msedge.exe"
edge.parent.mkdir(parents=True)
home.mkdir(parents=True)
shutil.copyfile(fake_edge, edge)
# Wine sets the folder variables (LOCALAPPDATA, ProgramFiles) itself, so the stand-in is found
# through the registry, which the launcher asks first.
app_path = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe"
subprocess.run([wine_run, prefix, "reg", "add", app_path, "/ve", "/d", windows_path(edge), "/f"], check=True,
               capture_output=True)
data = home / "io.quarn.launcher"
log = work / "edge.log"
close = work / "close-the-window"

env = dict(os.environ, XDG_DATA_HOME=windows_path(home), QUARN_FAKE_EDGE_LOG=windows_path(log), QUARN_FAKE_EDGE_CLOSE=windows_path(close))
failures = []


def check(condition, text):
    print(("ok   " if condition else "FAIL ") + text, flush=True)
    if not condition:
        failures.append(text)


def logged():
    return log.read_text(encoding="utf-8").splitlines() if log.exists() else []


def wait_for(condition, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def start():
    return subprocess.Popen([wine_run, prefix, launcher], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def run(*arguments):
    done = subprocess.run([wine_run, prefix, launcher, *arguments], env=env, capture_output=True, timeout=300)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def edge_processes():
    # Wine's processes carry the Windows program's path on their command line.
    found = subprocess.run(["pgrep", "-f", "msedge\\.exe"], capture_output=True, text=True)
    return [int(p) for p in found.stdout.split()]


first = start()
check(wait_for(lambda: any(l.startswith("started ") for l in logged()), 120), "the window: Edge is started")
command = next((l for l in logged() if l.startswith("started ")), "")
url = command.split("--app=")[1].split()[0].strip('"') if "--app=" in command else ""
check(url.startswith("http://127.0.0.1:") and "/index.html#token=" in url, f"the window: in app mode on the page ({url})")
check("--window-size=1040,700" in command, "the window: 1040 x 700")
check(f'"--user-data-dir={windows_path(data)}\\window-profile"' in command.replace("/", "\\"),
      "the window: its own profile under the data folder")
check("--start-fullscreen" not in command, "the window: not full screen unless asked")
if url:
    with urllib.request.urlopen(url.split("#")[0], timeout=60) as page:
        check(page.status == 200 and b"<title>Velmora Launcher</title>" in page.read(), "the window: its page is served")

check(wait_for(lambda: "minimized" in logged(), 60), "the window: shown minimized by the stand-in")
code, err = run("call", "get_state")
check(code == 1 and "Velmora Launcher is already open for the data folder" in err,
      f"a command while the window is open is refused ({code}: {err.strip()})")
code, err = run()
check(code == 0, f"a second start hands over and ends ({code}: {err.strip()})")
check(wait_for(lambda: "restored" in logged(), 30), "a second start brings the window back")
check(sum(1 for l in logged() if l.startswith("started ")) == 1, "a second start opens no second window")

close.write_text("")
try:
    code = first.wait(timeout=60)
except subprocess.TimeoutExpired:
    code = None
    first.kill()
check(code == 0, f"closing the window ends the launcher ({code})")
close.unlink()

# Killed outright, the launcher takes its window along.
second = start()
check(wait_for(lambda: sum(1 for l in logged() if l.startswith("started ")) == 2, 120), "a new launcher opens its window")
check(wait_for(lambda: bool(edge_processes()), 30), "the window's process is seen")
second.kill()
second.wait()
check(wait_for(lambda: not edge_processes(), 30), f"a killed launcher leaves no window behind ({edge_processes()})")

# Asked for, the window covers the screen.
full = subprocess.Popen([wine_run, prefix, launcher, "--fullscreen"], env=env, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE)
check(wait_for(lambda: sum(1 for l in logged() if l.startswith("started ")) == 3, 120), "--fullscreen opens a window")
starts = [l for l in logged() if l.startswith("started ")]
check(len(starts) == 3 and "--start-fullscreen" in starts[-1], "--fullscreen: Edge starts full screen")
close.write_text("")
try:
    code = full.wait(timeout=60)
except subprocess.TimeoutExpired:
    code = None
    full.kill()
check(code == 0, f"--fullscreen: closing the window ends the launcher ({code})")

subprocess.run([wine_run, prefix, "reg", "delete", app_path, "/f"], capture_output=True)
print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
