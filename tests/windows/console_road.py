#!/usr/bin/env python3
"""The command-line modes of the windowed launcher and its console twin under Wine (on a virtual
display, which Wine's consoles need).

quarn-launcher.exe is a windowed program (Explorer opens no console for it) and quarn-launcher.com
a console one. Started from a parent with a console (console_host.exe) as Windows starts a windowed
program (no console, no standard handles), the launcher's `call`, `--serve`, `--version` and
`--help` print into the parent's console; output redirected into a file stays in the file. The
twin shares the console, hands on the exit status, and is what a command prompt runs for
`quarn-launcher`. A Ctrl+C in the console stops --serve, started either way. Both print into pipes with the same exit status.

    console_road.py WINE_RUN PREFIX LAUNCHER_EXE TWIN_COM CONSOLE_HOST_EXE WORK_DIR    (inside xvfb-run)
"""
import json
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

wine_run, prefix, launcher, twin, host, work = sys.argv[1:7]
work = Path(work)


def windows_path(path: Path) -> str:
    # Wine shows the Linux root as drive Z:.
    return "Z:" + str(path.resolve()).replace("/", "\\")


if work.exists():
    shutil.rmtree(work)
home = work / "Профиль ü"
home.mkdir(parents=True)
# The pair as a player has it: side by side in one folder; and the twin alone in another.
program = work / "Programm ж"
program.mkdir()
shutil.copyfile(launcher, program / "quarn-launcher.exe")
shutil.copyfile(twin, program / "quarn-launcher.com")
lonely = work / "twin alone"
lonely.mkdir()
shutil.copyfile(twin, lonely / "quarn-launcher.com")
exe, com = program / "quarn-launcher.exe", program / "quarn-launcher.com"
env = dict(os.environ, XDG_DATA_HOME=windows_path(home))
report = work / "report.txt"
failures = []


def check(condition, text):
    print(("ok   " if condition else "FAIL ") + text, flush=True)
    if not condition:
        failures.append(text)


def subsystem(path: Path) -> int:
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    # The optional header follows the 4-byte signature and the 20-byte file header.
    return struct.unpack_from("<H", data, pe + 24 + 68)[0]


def in_console(how, *command, folder=None):
    """Runs a command under console_host.exe; returns its exit status and its console's rows."""
    report.unlink(missing_ok=True)
    subprocess.run([wine_run, prefix, host, how, windows_path(report), *command], env=env, cwd=folder,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    if not report.exists():
        return None, []
    lines = report.read_text("utf-8").splitlines()
    return int(lines[0].split()[1]), [row for row in lines[1:] if row]


def piped(program, *args):
    run = subprocess.run([wine_run, prefix, str(program), *args], env=env, capture_output=True,
                         stdin=subprocess.DEVNULL, timeout=120)
    return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")


def state_answer(text):
    try:
        answer = json.loads(text)
    except ValueError:
        return False
    return isinstance(answer, dict) and "settings" in answer


WINDOWS_GUI, WINDOWS_CUI = 2, 3
check(subsystem(exe) == WINDOWS_GUI, "quarn-launcher.exe is a windowed program: no console opens for it")
check(subsystem(com) == WINDOWS_CUI, "quarn-launcher.com is a console program")

version = piped(exe, "--version")[1].strip()
check(version.count(".") == 2, f"--version into a pipe: {version!r}")

# The launcher started as Windows starts a windowed program from a console.
cases = [
    (["--version"], 0, lambda rows: rows == [version]),
    (["--help"], 0, lambda rows: rows[:1] == ["Usage: quarn-launcher [OPTION]"] and
     "  call COMMAND [ARGS]  run one command without a window; ARGS is a JSON object." in rows),
    (["call", "get_state"], 0, lambda rows: len(rows) == 1 and state_answer(rows[0])),
    (["call", "no_such_command"], 1, lambda rows: rows == ["Unknown command: no_such_command"]),
    (["--serve", "--port", "many"], 2, lambda rows: rows == ["--port needs a number from 0 to 65535."]),
]
for args, status, shown in cases:
    code, rows = in_console("windowed", windows_path(exe), *args)
    check(code == status and shown(rows), f"windowed {' '.join(args)} prints into its parent's console: {code} {rows}")

# Output the parent redirected into a file stays there.
code, rows = in_console("windowed-file", windows_path(exe), "call", "get_state")
written = Path(str(report) + ".out").read_text("utf-8", "replace") if Path(str(report) + ".out").exists() else ""
check(code == 0 and state_answer(written.strip()) and not rows,
      f"windowed call with its output in a file: the answer is in the file, none in the console: {rows}")

# The twin, a console program, shares the console and hands on the launcher's exit status.
for args, status, shown in cases[2:4]:
    code, rows = in_console("console", windows_path(com), *args)
    check(code == status and shown(rows), f"twin {' '.join(args)} in the console: {code} {rows}")

# --serve in the console until a Ctrl+C typed there, as the windowed launcher and through the twin.
for how, path in (("windowed-interrupt", exe), ("console-interrupt", com)):
    code, rows = in_console(how, windows_path(path), "--serve")
    check(code == 0 and len(rows) == 3 and rows[0].startswith("Velmora Launcher is serving its page at http://127.0.0.1:")
          and rows[2] == "Stopped.", f"{path.name} --serve in the console, stopped with Ctrl+C: {code} {rows}")

# With all its output in a file, the windowed launcher still joins the console, or a Ctrl+C could
# not stop it.
code, rows = in_console("windowed-file-interrupt", windows_path(exe), "--serve")
written = Path(str(report) + ".out").read_text("utf-8", "replace").splitlines()
check(code == 0 and not rows and written[-1:] == ["Stopped."],
      f"quarn-launcher.exe --serve into a file, stopped with Ctrl+C in the console: {code} {written}")

# A command prompt takes the twin for `quarn-launcher`: beside it the launcher answers; alone it
# says the launcher is missing, so it is the twin that ran.
code, rows = in_console("console", "cmd", "/c", "quarn-launcher call no_such_command & exit /b %ERRORLEVEL%",
                        folder=program)
check(code == 1 and rows == ["Unknown command: no_such_command"], f"cmd runs quarn-launcher call: {code} {rows}")
code, rows = in_console("console", "cmd", "/c", "quarn-launcher --version", folder=lonely)
check(code == 1 and len(rows) == 1 and rows[0].startswith("Could not start ") and "quarn-launcher.exe" in rows[0],
      f"cmd picks quarn-launcher.com before quarn-launcher.exe: {code} {rows}")

# Into pipes, from either program.
for name, path in (("launcher", exe), ("twin", com)):
    code, out, err = piped(path, "call", "get_state")
    check(code == 0 and state_answer(out.strip()), f"{name}: call's answer into a pipe")
    for args, text in ((["no_such_command"], "Unknown command: no_such_command"),
                       (["set_frame_pacing", "{}"], "command set_frame_pacing missing required key enabled")):
        code, out, err = piped(path, "call", *args)
        check(code == 1 and not out and err.strip() == text,
              f"{name}: a failed call's text into a pipe, exit status 1: {code} {err.strip()!r}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")
