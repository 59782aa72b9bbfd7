#!/usr/bin/env python3
"""Writes a builder-pack ZIP for the tests, and its manifest metadata as JSON beside it.

The pack holds a copy of the given builder tree as native-builder, the toolchain files the
launcher checks (python.exe is a script that records how it was started, then runs python3),
the dependency folders and the function index. Options add hostile entries or leave files out.
"""
import argparse
import hashlib
import json
import os
import stat
import zipfile

PYTHON_WRAPPER = """#!/bin/sh
{
  printf 'ARGS'; for a in "$@"; do printf ' [%s]' "$a"; done; printf '\\n'
  printf 'PATH=%s\\n' "$PATH"
  printf 'PYTHONHOME=%s\\n' "$PYTHONHOME"
  printf 'PYTHONPATH=%s\\n' "${PYTHONPATH-<unset>}"
} > "$(dirname "$0")/started.txt"
unset PYTHONHOME
exec python3 "$@"
"""


def add_file(z, name, data, mode=0o644):
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)


def add_folder(z, name):
    info = zipfile.ZipInfo(name.rstrip("/") + "/", date_time=(2026, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.external_attr = (stat.S_IFDIR | 0o755) << 16
    z.writestr(info, b"")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tree", required=True, help="builder tree copied as native-builder")
    p.add_argument("--out", required=True)
    p.add_argument("--omit", action="append", default=[], help="a pack file left out")
    p.add_argument("--add", action="append", default=[], help="NAME=TEXT, an extra file entry (any name)")
    p.add_argument("--symlink", action="append", default=[], help="NAME=TARGET, a symbolic link entry")
    p.add_argument("--folders", type=int, default=0, help="this many extra empty folder entries")
    p.add_argument("--filler", type=int, default=0, help="a stored file of this many random bytes")
    args = p.parse_args()

    files = {}
    for folder, dirs, names in os.walk(args.tree):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for n in sorted(names):
            full = os.path.join(folder, n)
            rel = os.path.relpath(full, args.tree).replace(os.sep, "/")
            with open(full, "rb") as f:
                files["native-builder/" + rel] = (f.read(), 0o644)
    files["native-builder/vendor/Tessrun/PINNED_COMMIT"] = (b"0123456789abcdef\n", 0o644)
    files["toolchain/python/python.exe"] = (PYTHON_WRAPPER.encode(), 0o755)
    files["toolchain/mingw64/bin/cmake.exe"] = (b"stand-in cmake\n", 0o755)
    files["toolchain/mingw64/bin/ninja.exe"] = (b"stand-in ninja\n", 0o755)
    files["export/index.tsv"] = (b"0x80004000\t0x40\tpack_entry\n", 0o644)
    for name in args.omit:
        del files[name]

    with zipfile.ZipFile(args.out, "w") as z:
        for folder in ("deps/sdl2-src", "deps/tomlplusplus-src", "deps/glad-src"):
            add_folder(z, folder)
        for i in range(args.folders):
            add_folder(z, "deps/extra/%05d" % i)
        for name, (data, mode) in files.items():
            add_file(z, name, data, mode)
        if args.filler:
            info = zipfile.ZipInfo("deps/filler.bin", date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, os.urandom(args.filler))
        for spec in args.add:
            name, text = spec.split("=", 1)
            add_file(z, name, text.encode())
        for spec in args.symlink:
            name, target = spec.split("=", 1)
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, target.encode())

    with zipfile.ZipFile(args.out) as z:
        entries = z.infolist()
        unpacked = sum(e.file_size for e in entries)
    with open(args.out, "rb") as f:
        data = f.read()
    meta = {"archive_size": len(data), "archive_sha256": hashlib.sha256(data).hexdigest(),
            "unpacked_size": unpacked, "file_count": len(entries)}
    with open(args.out + ".json", "w", encoding="ascii") as f:
        json.dump(meta, f)


if __name__ == "__main__":
    main()
