#!/usr/bin/env python3
"""Runs a Windows build of the builder-pack tests under Wine with the test server on this machine.

A program under Wine cannot start this machine's Python, so the server (pack_server.py, which also
makes the packs) runs here, and the test finds it through QUARN_TEST_PACK_SERVER_PORT and
QUARN_TEST_PACK_SERVER_DIR (the server's folder as Wine names it: drive Z: is the root).

  with_pack_server.py --tree TREE -- EMULATOR... TEST.exe [ARGS...]

Listing the tests needs no server. The exit status is the test's.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if "--gtest_list_tests" in args.command:
        return subprocess.run(args.command).returncode

    directory = tempfile.mkdtemp(prefix="quarn-pack-server-")
    server = subprocess.Popen(
        [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pack_server.py"),
         "--dir", directory, "--tree", args.tree],
        stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line.startswith("PORT "):
            print("the test server did not start: %r" % line, file=sys.stderr)
            return 1
        env = dict(os.environ)
        env["QUARN_TEST_PACK_SERVER_PORT"] = line.split()[1]
        env["QUARN_TEST_PACK_SERVER_DIR"] = "Z:" + directory.replace("/", "\\")
        return subprocess.run(args.command, env=env).returncode
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
