#!/usr/bin/env python3
"""The launcher's window on Windows under Wine, with a stand-in for Microsoft Edge (fake_edge.exe,
registered as msedge.exe where Windows lists installed programs) on a virtual display.

The launcher starts Edge in app mode on its own page with its own profile under the data folder;
the page is served; a `call` on the same data folder is refused while the window is open; a second
start brings the window back (it was minimized) and ends at once; the file dialog is one at a time
and modal to Edge's window, a second press refused at once; closing the window, even with a dialog
open, ends the launcher at once; a launcher killed outright takes its window with it; and
--fullscreen asks Edge for the whole screen.

    window_road.py WINE_RUN PREFIX LAUNCHER_EXE FAKE_EDGE_EXE WORK_DIR    (inside xvfb-run)
"""
import os
import shutil
import subprocess
import sys
import threading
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


def in_this_prefix(pid):
    # Another Wine run on the machine may have a stand-in Edge of its own: only this prefix's count.
    try:
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return False
    return f"WINEPREFIX={prefix}".encode() in environ


def edge_processes():
    # Wine's processes carry the Windows program's path on their command line.
    found = subprocess.run(["pgrep", "-f", "msedge\\.exe"], capture_output=True, text=True)
    return [int(p) for p in found.stdout.split() if in_this_prefix(int(p))]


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


def invoke(command, answers):
    """POSTs one command to the page's bridge as the page would and appends (status, body) to `answers`."""
    request = urllib.request.Request(f"{url.split('/index.html')[0]}/invoke/{command}", data=b"{}", method="POST",
                                     headers={"X-Quarn-Token": url.split("#token=")[1], "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=300) as answer:
            answers.append((answer.status, answer.read().decode("utf-8")))
    except urllib.error.HTTPError as refused:
        answers.append((refused.code, refused.read().decode("utf-8")))
    except OSError as gone:
        answers.append((None, str(gone)))


def press(command):
    answers = []
    thread = threading.Thread(target=invoke, args=(command, answers), daemon=True)
    thread.start()
    return thread, answers


def open_dialogs():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Open"], capture_output=True, text=True)
    return found.stdout.split()


# Two presses of "Choose disc image…": one dialog, owned by Edge's window and modal to it (Windows
# turns the owner's input off), and the second press refused at once with a reason.
first_press, first_answer = press("pick_iso")
check(wait_for(lambda: len(open_dialogs()) == 1, 120), "a press opens the file dialog")
check(wait_for(lambda: "disabled" in logged(), 30), "the dialog is modal to Edge's window")
second_press, second_answer = press("pick_iso")
second_press.join(10)
check(second_answer == [(400, '"Another dialog of the launcher is open. Finish with it first."')],
      f"a second press while it is open is refused at once ({second_answer})")
time.sleep(1)
check(len(open_dialogs()) == 1, f"one dialog is open ({len(open_dialogs())})")
dialogs = open_dialogs()
if dialogs:
    # There is no window manager to activate windows: give the dialog the keyboard directly.
    subprocess.run(["xdotool", "windowfocus", dialogs[0]], capture_output=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "Escape"], capture_output=True)
first_press.join(30)
check(first_answer == [(200, "null")], f"Escape answers the press as cancelled ({first_answer})")
check(wait_for(lambda: logged()[-1:] == ["enabled"], 30), "the window takes input again once the dialog is gone")

# A stop request while a dialog is open (the window closed) is answered at once.
open_press, _ = press("pick_iso")
check(wait_for(lambda: len(open_dialogs()) == 1, 120), "a press opens the file dialog again")
close.write_text("")
try:
    code = first.wait(timeout=20)
except subprocess.TimeoutExpired:
    code = None
    first.kill()
check(code == 0, f"closing the window with a dialog open ends the launcher at once ({code})")
close.unlink()
check(wait_for(lambda: not open_dialogs(), 30), "the dialog goes with the launcher")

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
