#!/usr/bin/env python3
"""The Windows installer, made as players get it, run in a fresh Wine prefix of its own.

A silent install: the program folder as staged, the Start menu shortcut on the installed
executable, every field of the Apps entry, the installed launcher's and its console twin's --version. A silent uninstall
that keeps a file planted in the data folder. An older build installed with a desktop shortcut,
then the newer one run over it: refused while that launcher runs (which keeps running), then an
upgrade in place that takes the older build's files, keeps both shortcuts and leaves the data
folder as it was. A move to a
folder of the player's choosing, non-ASCII and already holding files of theirs, and an uninstall
with data removal that takes the data folder and leaves their files.

    installer_test.py WINE_RUN LAUNCHER_EXE DEPS_PREFIX SOURCE_DIR WORK_DIR VERSION
"""
import atexit
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

wine_run, launcher, deps, source, work, version = sys.argv[1:7]
source, work = Path(source), Path(work)
failures = []


def check(condition, text):
    print(("ok   " if condition else "FAIL ") + text, flush=True)
    if not condition:
        failures.append(text)


if work.exists():
    shutil.rmtree(work)
(work / "home").mkdir(parents=True)
prefix = work / "prefix"
# Wine links the profile's Desktop and Documents to the Unix home's (or to the XDG folders): a
# home of its own keeps the machine's out of the test.
env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
env.update(HOME=str(work / "home"), WINEPREFIX=str(prefix))
wineserver = next((p for p in ("/usr/lib/wine/wineserver64", shutil.which("wineserver")) if p and Path(p).exists()))


def wine(*args):
    """Runs a program in the prefix; output goes to files, which Wine's own lasting processes may
    keep open without holding us up as a pipe would."""
    out, err = work / "stdout.txt", work / "stderr.txt"
    with open(out, "wb") as o, open(err, "wb") as e:
        code = subprocess.run([wine_run, str(prefix), *args], stdin=subprocess.DEVNULL, stdout=o, stderr=e,
                              env=env, timeout=300).returncode
    return code, out.read_text("utf-8", "replace")


def settle():
    """Waits until every process of the prefix has ended: the uninstaller works from a copy of
    itself that outlives the program we started."""
    subprocess.run([wineserver, "-w"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def tree(folder):
    """Every file under a folder with its size and modification time."""
    return sorted((str(p.relative_to(folder)), p.stat().st_size, p.stat().st_mtime_ns)
                  for p in folder.rglob("*") if p.is_file())


def shell_link(path):
    """The target and icon of a .lnk file, read from its bytes as the shell link format lays them out."""
    data = Path(path).read_bytes()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        return {}
    flags, = struct.unpack_from("<I", data, 0x14)
    link = {"icon_index": struct.unpack_from("<i", data, 0x38)[0]}
    pos = 0x4C
    if flags & 0x1:  # the target as an item list
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x2:  # the target as a path
        size, header, _, _, base = struct.unpack_from("<IIIII", data, pos)
        if header >= 0x24:
            start = pos + struct.unpack_from("<I", data, pos + 0x1C)[0]
            end = start
            while data[end:end + 2] != b"\0\0":
                end += 2
            link["target"] = data[start:end].decode("utf-16-le")
        else:
            link["target"] = data[pos + base:data.index(b"\0", pos + base)].decode("cp1252")
        pos += size
    wide = flags & 0x80
    for bit, name in ((0x4, "comment"), (0x8, "relative_path"), (0x10, "working_dir"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0] * (2 if wide else 1)
            text = data[pos + 2:pos + 2 + count].decode("utf-16-le" if wide else "cp1252")
            link[name] = text.rstrip("\0")
            pos += 2 + count
    return link


uninstall_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\io.quarn.launcher"


def apps_entry():
    """The values of the Apps entry, from the registry's own export (UTF-16, whatever the code page)."""
    exported = prefix / "drive_c/apps-entry.reg"
    exported.unlink(missing_ok=True)
    code, _ = wine("reg", "export", uninstall_key, "C:\\apps-entry.reg", "/y")
    if code != 0:
        return None
    def unescape(text):
        return re.sub(r"\\(.)", r"\1", text)

    values = {}
    for line in exported.read_text("utf-16").splitlines():
        m = re.match(r'^"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))$', line)
        if m:
            values[unescape(m[1])] = unescape(m[2]) if m[3] is None else int(m[3], 16)
    return values


def windows_path(path):
    return "C:\\" + str(path.relative_to(prefix / "drive_c")).replace("/", "\\")


def last_option(option, path):
    """/D= and _?= take the rest of the command line unquoted, as typed at a prompt, spaces and
    all: given as words, which Wine joins back with spaces."""
    return (option + windows_path(path)).split(" ")


# The program folder as the zip holds it, and an older build of it: an earlier version number, an
# executable of other bytes, so a replaced program shows, and the licence of a library this
# version no longer has.
stage, old_stage = work / "stage", work / "old-stage"
subprocess.run(["bash", str(source / "scripts/stage-windows.sh"), launcher, deps, str(stage)], check=True)
shutil.copytree(stage, old_stage)
with open(old_stage / "quarn-launcher.exe", "ab") as f:
    f.write(b"an older build")
(old_stage / "licenses/retired-library").mkdir()
(old_stage / "licenses/retired-library/COPYING").write_text("a library the older build linked")
setup = work / f"quarn-launcher-{version}-windows-x64-setup.exe"
old_setup = work / "quarn-launcher-0.0.1-windows-x64-setup.exe"
subprocess.run(["bash", str(source / "scripts/make-installer.sh"), str(stage), str(setup)], check=True)
subprocess.run(["bash", str(source / "scripts/make-installer.sh"), str(old_stage), str(old_setup), "0.0.1"], check=True)
check(version != "0.0.1", f"the older build's version is below {version}")

# A fresh prefix that says it is Windows 10, as the installer asks for.
wine("reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f")
profile = next(p for p in (prefix / "drive_c/users").iterdir() if p.name != "Public")
install_dir = profile / "AppData/Local/Programs/Quarn Launcher"
data = profile / "AppData/Roaming/io.quarn.launcher"
start_menu = profile / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora Launcher.lnk"
desktop = profile / "Desktop/Velmora Launcher.lnk"


def files(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


def check_shortcut(link, folder, what):
    exe = windows_path(folder / "quarn-launcher.exe")
    got = shell_link(link) if link.exists() else {}
    check(got.get("target") == exe and got.get("icon") == exe and got.get("icon_index") == 0,
          f"{what} starts {exe} under its icon: {got}")


# A silent install on a fresh prefix.
code, _ = wine(str(setup), "/S")
check(code == 0, f"the silent install succeeds ({code})")
check(files(install_dir) == sorted(files(stage) + ["uninstall.exe"]),
      f"the program folder holds the staged files and the uninstaller: {files(install_dir)}")
check(digest(install_dir / "quarn-launcher.exe") == digest(stage / "quarn-launcher.exe"), "the staged launcher is installed")
boost = install_dir / "licenses/boost/copyright"
boost_text = boost.read_text("utf-8") if boost.exists() else ""
check(0 < len(boost_text) < 32 * 1024 and "Boost Software License - Version 1.0" in boost_text
      and "Christopher M. Kohlhoff" in boost_text,
      f"Boost's licence names the holders of what the program holds, in {len(boost_text)} bytes")
check_shortcut(start_menu, install_dir, "the Start menu's Velmora Launcher")
check(not desktop.exists(), "no desktop shortcut unless asked")
entry = apps_entry() or {}
installed_kib = sum(p.stat().st_size for p in install_dir.rglob("*") if p.is_file()) / 1024
exe = windows_path(install_dir / "quarn-launcher.exe")
uninstaller = windows_path(install_dir / "uninstall.exe")
expected = {"DisplayName": "Velmora Launcher", "DisplayVersion": version, "Publisher": "The Quarn Launcher developers",
            "DisplayIcon": exe + ",0", "InstallLocation": windows_path(install_dir),
            "UninstallString": f'"{uninstaller}"', "QuietUninstallString": f'"{uninstaller}" /S',
            "NoModify": 1, "NoRepair": 1}
check({k: entry.get(k) for k in expected} == expected, f"the Apps entry: {entry}")
check(0.8 * installed_kib <= entry.get("EstimatedSize", 0) <= 1.1 * installed_kib,
      f"its estimated size {entry.get('EstimatedSize')} KiB is the installed {installed_kib:.0f} KiB")
for program in ("quarn-launcher.exe", "quarn-launcher.com"):
    code, out = wine(str(install_dir / program), "--version")
    check(code == 0 and out.strip() == version, f"the installed {program} is version {version}: {out.strip()!r}")

# A silent uninstall keeps the data folder.
data.mkdir(parents=True, exist_ok=True)
(data / "planted.txt").write_text("the player's own")
code, _ = wine(str(install_dir / "uninstall.exe"), "/S")
settle()
check(code == 0, f"the silent uninstall succeeds ({code})")
check(not install_dir.exists(), "the program folder is gone")
check(not start_menu.exists(), "the Start menu entry is gone")
check(apps_entry() is None, "the Apps entry is gone")
check((data / "planted.txt").exists(), "the data folder is kept")

# An older build with a desktop shortcut, then the newer one over it.
code, _ = wine(str(old_setup), "/S", "/DESKTOPSHORTCUT")
check(code == 0 and (apps_entry() or {}).get("DisplayVersion") == "0.0.1", "the older build installs")
check_shortcut(desktop, install_dir, "the desktop shortcut asked for")
running = subprocess.Popen([wine_run, str(prefix), str(install_dir / "quarn-launcher.exe"), "--serve"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
atexit.register(running.kill)
started = running.stdout.readline().decode("utf-8", "replace")
check("serving its page" in started, f"the older launcher runs: {started.strip()!r}")
code, _ = wine(str(setup), "/S")
check(code == 2, f"a silent upgrade while the launcher runs is refused ({code})")
check(running.poll() is None, "the running launcher is left running")
check(digest(install_dir / "quarn-launcher.exe") == digest(old_stage / "quarn-launcher.exe"),
      "the running launcher's install is left as it was")
# The uninstaller refuses too; run in place (_?=) so that its own exit code comes back.
code, _ = wine(str(install_dir / "uninstall.exe"), "/S", *last_option("_?=", install_dir))
check(code == 2 and (install_dir / "quarn-launcher.exe").exists() and apps_entry() is not None,
      f"a silent uninstall while the launcher runs is refused and removes nothing ({code})")
# The player closes it.
running.kill()
running.wait()
running.stdout.close()
settle()
before = tree(data)
code, _ = wine(str(setup), "/S")
check(code == 0, f"the upgrade succeeds ({code})")
check((apps_entry() or {}).get("DisplayVersion") == version, f"the Apps entry says {version}")
check(digest(install_dir / "quarn-launcher.exe") == digest(stage / "quarn-launcher.exe"), "the launcher is replaced")
check(files(install_dir) == sorted(files(stage) + ["uninstall.exe"]),
      f"the older build's files that this one lacks are gone: {files(install_dir)}")
check_shortcut(start_menu, install_dir, "after the upgrade, the Start menu's Velmora Launcher")
check_shortcut(desktop, install_dir, "after the upgrade, the desktop shortcut")
check(tree(data) == before and (data / "planted.txt").read_text() == "the player's own",
      "the upgrade leaves the data folder as it was")

# A folder of the player's choosing that holds files of theirs, one in a folder named like ours.
chosen = prefix / "drive_c/Spiele für Ärger/Velmora"
(chosen / "licenses").mkdir(parents=True)
(chosen / "mine.txt").write_text("not the installer's")
(chosen / "licenses/another-game.txt").write_text("not the installer's either")
code, _ = wine(str(setup), "/S", *last_option("/D=", chosen))
check(code == 0, f"an install into {windows_path(chosen)} succeeds ({code})")
check((chosen / "quarn-launcher.exe").exists() and not install_dir.exists(),
      "the program moves there from its earlier folder")
check((apps_entry() or {}).get("InstallLocation") == windows_path(chosen), "the Apps entry names the chosen folder")
check_shortcut(start_menu, chosen, "the moved program's Start menu entry")
check_shortcut(desktop, chosen, "the moved program's desktop shortcut")

# Pointed at a folder that holds no install, the uninstaller leaves the real one alone.
code, _ = wine(str(chosen / "uninstall.exe"), "/S", *last_option("_?=", chosen.parent))
check(code == 2 and apps_entry() is not None and start_menu.exists(),
      f"an uninstall from a folder without the program is refused ({code})")

# An uninstall that removes the data too.
code, _ = wine(str(chosen / "uninstall.exe"), "/S", "/REMOVEDATA")
settle()
check(code == 0, f"the uninstall with data removal succeeds ({code})")
check(not data.exists(), "the data folder is gone")
check(files(chosen) == ["licenses/another-game.txt", "mine.txt"],
      f"of the chosen folder only the player's files are left: {files(chosen)}")
check(not start_menu.exists() and not desktop.exists(), "both shortcuts are gone")
check(apps_entry() is None, "the Apps entry is gone")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
