#!/usr/bin/env python3
"""The headless road of the Windows launcher under Wine, with non-ASCII folder names throughout.

quarn-launcher.exe `call`: inspect an ISO and an RVZ, prepare from each (the second replaces the
first through the staging folder). The stand-in builder's Windows path (the host's Python with
MinGW as its compiler, since Debian has no Windows Python) builds a Windows stand-in runtime from
the prepared main.dol. `call launch_game` then runs it to its end (output, save report, a crash
code with the top bit set). Stop goes through --serve and the loopback bridge: launch a game that
waits, stop it, and see it reported with exit code 1. While --serve runs, a `call` on the same
data folder is refused.

A disc image over 4 GiB whose data partition starts past the 4 GiB mark (sparse on the host)
is inspected and prepared too.

    headless_road.py WINE_RUN PREFIX LAUNCHER_EXE DISCGEN FIXTURES SOURCE_DIR WORK_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import urllib.request
from pathlib import Path

wine_run, prefix, launcher, discgen, fixtures, source, work = sys.argv[1:8]
fixtures, source, work = Path(fixtures), Path(source), Path(work)


def windows_path(path: Path) -> str:
    # Wine shows the Linux root as drive Z:.
    return "Z:" + str(path.resolve()).replace("/", "\\")


if work.exists():
    shutil.rmtree(work)
games = work / "Spiele für Ärger ж"
home = work / "Профиль ü"
games.mkdir(parents=True)
home.mkdir(parents=True)
for name in ("pal.iso", "pal.rvz"):
    shutil.copyfile(fixtures / name, games / name)
subprocess.run([discgen, "--seed", "21", "--id", "KXVP4A", "--title", "Velmora", "--manifest",
                str(fixtures / "PAL" / "tree.txt"), "--dol", str(fixtures / "pal-dump" / "sys" / "main.dol"),
                "--data-offset", "0x100020000", "--iso", str(games / "past 4 GiB.iso")],
               check=True, stdout=subprocess.DEVNULL)

env = dict(os.environ, XDG_DATA_HOME=windows_path(home),
           QUARN_TEST_RELEASES=windows_path(fixtures / "releases.json"))
data = home / "io.quarn.launcher"
failures = []


def check(condition, text):
    print(("ok   " if condition else "FAIL ") + text, flush=True)
    if not condition:
        failures.append(text)


def call(command, args=None, extra_env=None):
    run = subprocess.run([wine_run, prefix, launcher, "call", command, json.dumps(args or {})],
                         capture_output=True, env=dict(env, **(extra_env or {})), timeout=600)
    out = run.stdout.decode("utf-8", "replace")
    err = run.stderr.decode("utf-8", "replace")
    events = []
    for line in err.splitlines():
        try:
            record = json.loads(line)
            if isinstance(record, dict) and "event" in record:
                events.append(record)
        except ValueError:
            pass
    return run.returncode, out, err, events


for name in ("pal.iso", "pal.rvz", "past 4 GiB.iso"):
    code, out, err, _ = call("inspect_iso", {"path": windows_path(games / name)})
    info = json.loads(out) if code == 0 else {}
    check(code == 0 and info.get("game_id") == "KXVP4A", f"inspect {name}: {out.strip() or err.strip()}")

for name in ("past 4 GiB.iso", "pal.rvz", "pal.iso"):
    code, out, err, events = call("prepare_game", {"iso": windows_path(games / name)})
    phases = [e["payload"].get("phase") for e in events if e["event"] == "prepare-progress"]
    check(code == 0, f"prepare from {name}: {err.strip()[-400:]}")
    check(phases and phases[-1] == "finish", f"prepare from {name} ends with a finish event")
    check((data / "game" / "KXVP4A" / "sys" / "main.dol").is_file(), f"prepare from {name}: main.dol in place")
    staging = [p.name for p in (data / "game").iterdir() if p.name not in ("KXVP4A", "active-release")]
    check(not staging, f"prepare from {name}: no staging folder left ({staging})")

# A byte answer reaches a pipe as it is: the windowed launcher's output is binary for it, so no
# line ending inside the PNG is rewritten.
run = subprocess.run([wine_run, prefix, launcher, "call", "get_logo"], capture_output=True, env=env, timeout=600)
stored = data / "game" / "KXVP4A" / ".title-art" / "logo.png"
check(run.returncode == 0 and run.stdout[:8] == b"\x89PNG\r\n\x1a\n" and stored.is_file()
      and run.stdout == stored.read_bytes(), f"get_logo: the PNG's bytes into a pipe ({len(run.stdout)} bytes)")

# The stand-in builder, run the way the launcher runs it, with MinGW as its compiler.
revision = json.loads((source / "native-builder" / "builder-revision.json").read_text())["revision"]
build = work / "Bau ü"
run = subprocess.run([sys.executable, str(source / "native-builder" / "tools" / "clean_room_build.py"),
                      "--dest", str(build), "--dol", str(data / "game" / "KXVP4A" / "sys" / "main.dol"),
                      "--index", str(source / "native-builder" / "data" / "function-index.tsv"), "--resume",
                      "--expected-builder-revision", revision, "--jobs", "2", "--reuse-deps"],
                     capture_output=True, text=True,
                     env=dict(os.environ, CXX=str(source / "tests" / "windows" / "mingw-cxx.sh")), timeout=600)
runtime = build / "storage" / "toolchain" / "QuarnNative.exe"
check(run.returncode == 0 and runtime.is_file(), f"stand-in builder, Windows path: {run.stderr.strip()[-400:]}")
check(runtime.is_file() and runtime.read_bytes()[:2] == b"MZ", "the stand-in runtime is a Windows program")

code, out, err, _ = call("get_state")
settings = json.loads(out)["settings"] if code == 0 else {}
settings["runtime_override"] = windows_path(runtime)
code, out, err, _ = call("save_settings", {"settings": settings})
check(code == 0, f"the built runtime set as the custom runtime: {err.strip()[-300:]}")

script = work / "script ü.txt"
script.write_text("out hello from the game\nsave slot-1 first save\nexit -1073741819\n", encoding="utf-8")
code, out, err, events = call("launch_game", {}, {"QUARN_STANDIN_SCRIPT": windows_path(script)})
lines = [entry["line"] for e in events if e["event"] == "game-log" for entry in e["payload"]]
exits = [e["payload"] for e in events if e["event"] == "game-exit"]
check(code == 0, f"launch: {err.strip()[-400:]}")
check("hello from the game" in lines, "launch: the game's output arrives as game-log events")
check(any(e["event"] == "state-saved" for e in events), "launch: the save report arrives as state-saved")
check(exits == [-1073741819], f"launch: a crash code with the top bit set is negative ({exits})")
check(any(p.name == "slot-1.tsstate" for p in (data / "profile" / "savestates").glob("*")),
      "launch: the save state is in the profile folder")

# The crash code is an access violation: its record is kept for a report, which names no path of the
# player's outside the data folder.
code, out, err, _ = call("crash_info")
crash = json.loads(out) if code == 0 and out.strip() else None
check(crash is not None and crash.get("cause") == "exception 0xC0000005 (an access violation)",
      f"crash: the access violation is known ({out.strip() or err.strip()})")
reports = work / "Berichte ü"
reports.mkdir(exist_ok=True)
code, out, err, _ = call("crash_report", {"path": windows_path(reports)})
written = list(reports.glob("*.txt"))
report = written[0].read_text(encoding="utf-8") if written else ""
check(code == 0 and len(written) == 1, f"crash: the report is saved ({err.strip()[-300:]})")
for field in ("Launcher version: ", "The game crashed: exception 0xC0000005 (an access violation)",
              "Operating system: Windows", "Processor: ", "Runtime build:\n  builder_revision: ", "Game files check: ",
              "\"runtime_override\": \"<set, outside the data folder>\"", "hello from the game\n"):
    check(field in report, f"crash: the report holds {field.strip()!r}")
check(windows_path(runtime) not in report and windows_path(build) not in report,
      "crash: the report does not name the runtime's folder")

# Stop, through the bridge of a served launcher.
served = subprocess.Popen([wine_run, prefix, launcher, "--serve"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, env=dict(env, QUARN_STANDIN_SCRIPT=windows_path(work / "wait.txt")))
(work / "wait.txt").write_text("out waiting\nwait " + windows_path(work / "never") + "\n", encoding="utf-8")
url = None
deadline = time.time() + 120
while time.time() < deadline and url is None:
    line = served.stdout.readline().decode("utf-8", "replace")
    if "http://127.0.0.1:" in line:
        url = line[line.index("http://"):].split()[0]
check(url is not None, "serve: the page's address is printed")
if url:
    # One launcher per data folder: a command while the served one runs is refused, and says why.
    code, out, err, _ = call("get_state")
    check(code == 1 and "Velmora Launcher is already serving its page for the data folder " + windows_path(data)
          in err.replace("/", "\\"), f"serve: a second launcher on the data folder is refused ({code}: {err.strip()})")
    base, token = url.split("/index.html#token=")
    events = []

    def listen():
        request = urllib.request.Request(base + "/events", headers={"X-Quarn-Token": token})
        try:
            with urllib.request.urlopen(request, timeout=120) as stream:
                for raw in stream:
                    text = raw.decode("utf-8", "replace").strip()
                    if text.startswith("data:"):
                        events.append(json.loads(text[5:]))
        except Exception:
            pass

    threading.Thread(target=listen, daemon=True).start()

    def invoke(command, args=None):
        request = urllib.request.Request(base + "/invoke/" + command, data=json.dumps(args or {}).encode(),
                                         headers={"X-Quarn-Token": token, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=120) as answer:
            return json.loads(answer.read())

    invoke("launch_game")
    running = False
    for _ in range(200):
        running = invoke("game_running")
        if running:
            break
        time.sleep(0.1)
    check(running is True, "serve: the game runs")
    check(invoke("stop_game") is True, "serve: stop_game answers true")
    for _ in range(100):
        if any(e.get("event") == "game-exit" for e in events):
            break
        time.sleep(0.1)
    exits = [e["payload"] for e in events if e.get("event") == "game-exit"]
    check(exits == [1], f"serve: a stopped game is reported with exit code 1 ({exits})")
served.kill()
served.wait()

# The served launch backed up the save state the first game wrote; the saves go out as one file and
# come back byte for byte into an emptied profile.
code, out, err, _ = call("list_backups")
listed = json.loads(out)["backups"] if code == 0 else []
check(len(listed) == 1 and listed[0]["states_added"] == ["slot-1"], f"backups: one, with the state ({out.strip()[:300]})")
states = data / "profile" / "savestates"
before = {p.name: p.read_bytes() for p in states.iterdir()}
carry = work / "Übertrag"
carry.mkdir(exist_ok=True)
code, out, err, _ = call("export_saves", {"path": windows_path(carry)})
check(code == 0 and len(list(carry.glob("*.zip"))) == 1, f"export: {err.strip()[-300:]}")
shutil.rmtree(states)
zips = list(carry.glob("*.zip"))
code, out, err, _ = call("import_saves", {"path": windows_path(zips[0]) if zips else ""})
after = {p.name: p.read_bytes() for p in states.iterdir()} if states.is_dir() else {}
check(code == 0 and after == before, f"import: the saves are back byte for byte ({err.strip()[-300:]})")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
