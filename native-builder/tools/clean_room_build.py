#!/usr/bin/env python3
"""Development stand-in for the game builder: compiles a small stand-in runtime for a prepared disc."""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import builder_identity  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def progress(percent, text):
    print(f"@progress|{percent}|{text}", flush=True)


def log(text):
    print(text, flush=True)


def warn(text):
    print(text, file=sys.stderr, flush=True)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--dest", required=True, help="build folder")
    p.add_argument("--dol", required=True, help="the prepared game's sys/main.dol")
    p.add_argument("--index", required=True, help="function index of the release")
    p.add_argument("--resume", action="store_true", help="reuse up-to-date objects in the build folder")
    p.add_argument("--expected-builder-revision", required=True)
    p.add_argument("--jobs", type=int, default=1)
    p.add_argument("--reuse-deps", action="store_true")
    p.add_argument("--deps", help="folder of dependency sources (builder packs only)")
    return p.parse_args(argv)


def read_index(path: Path) -> int:
    rows = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if len(line.split("\t")) < 3:
                raise ValueError(f"{path}: malformed row: {line!r}")
            rows += 1
    if rows == 0:
        raise ValueError(f"{path}: no functions listed")
    return rows


def compiler():
    for name in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def up_to_date(obj: Path, deps) -> bool:
    if not obj.is_file():
        return False
    built = obj.stat().st_mtime_ns
    return all(d.stat().st_mtime_ns <= built for d in deps)


def compile_one(cxx, source: Path, obj: Path, include_dirs):
    cmd = [cxx, "-std=c++17", "-O0", "-c", str(source), "-o", str(obj)]
    for inc in include_dirs:
        cmd += ["-I", str(inc)]
    result = subprocess.run(cmd, capture_output=True, text=True)
    return source, result


def main(argv):
    args = parse_args(argv)
    dest = Path(args.dest)
    started = time.monotonic()
    progress(0, "Checking the builder")
    manifest = builder_identity.load_revision(ROOT)
    if manifest["revision"] != args.expected_builder_revision:
        warn(f"error: this builder is revision {manifest['revision']}, "
             f"the launcher expects {args.expected_builder_revision}")
        return 3
    identity = builder_identity.compiled_patch_identity(manifest)
    log(f"builder revision {manifest['revision']} (inputs {identity[:8]}), {args.jobs} jobs")
    if args.deps:
        log(f"dependency sources: {args.deps}")

    for _ in range(int(os.environ.get("QUARN_STANDIN_BUILD_LOG_LINES", "0") or 0)):
        log("compiling guest batch")

    progress(5, "Reading main.dol")
    dol = Path(args.dol).read_bytes()
    if len(dol) < 0x100:
        warn(f"error: {args.dol} is too short to be a DOL ({len(dol)} bytes)")
        return 4
    dol_sha256 = hashlib.sha256(dol).hexdigest()
    log(f"main.dol {len(dol)} bytes, sha256 {dol_sha256}")

    progress(10, "Reading the function index")
    functions = read_index(Path(args.index))
    log(f"function index: {functions} functions")
    warn(f"note: stand-in builder; {functions} functions are not really recompiled")

    wait_for = os.environ.get("QUARN_STANDIN_BUILD_WAIT_FOR")
    if wait_for:
        log(f"waiting for {wait_for}")
        while not os.path.exists(wait_for):
            time.sleep(0.02)

    fail_code = os.environ.get("QUARN_STANDIN_BUILD_FAIL")
    if fail_code:
        warn("error: build failed as requested by QUARN_STANDIN_BUILD_FAIL")
        return int(fail_code)

    exe = dest / "storage" / "toolchain" / "QuarnNative.exe"
    obj_dir = dest / "build" / "obj"
    gen_dir = dest / "build" / "gen"
    obj_dir.mkdir(parents=True, exist_ok=True)
    gen_dir.mkdir(parents=True, exist_ok=True)
    exe.parent.mkdir(parents=True, exist_ok=True)

    recorded_revision = os.environ.get("QUARN_STANDIN_BUILD_REVISION") or manifest["revision"]
    info = gen_dir / "build_info.cpp"
    info_text = ('#include "standin_runtime.h"\n'
                 f'const char* standin::built_dol_sha256() {{ return "{dol_sha256}"; }}\n'
                 f'const char* standin::built_builder_revision() {{ return "{recorded_revision}"; }}\n')
    if not info.is_file() or info.read_text(encoding="utf-8") != info_text:
        info.write_text(info_text, encoding="utf-8")

    cxx = compiler()
    if cxx is None:
        warn("error: no C++ compiler found (set CXX)")
        return 5
    overlays = ROOT / "runtime-overlays"
    headers = sorted(overlays.glob("*.h"))
    sources = sorted((ROOT / "vendor" / "runtime").glob("*.cpp")) + [info]
    jobs = max(1, args.jobs)
    todo = []
    for src in sources:
        obj = obj_dir / (src.stem + ".o")
        if args.resume and up_to_date(obj, [src] + headers):
            log(f"up to date: {src.name}")
        else:
            todo.append((src, obj))

    if os.environ.get("QUARN_STANDIN_BUILD_NO_EXE"):
        log("leaving no executable as requested by QUARN_STANDIN_BUILD_NO_EXE")
        todo = []
    progress(20, f"Compiling {len(todo)} of {len(sources)} sources")
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(compile_one, cxx, src, obj, [overlays]) for src, obj in todo]
        for fut in concurrent.futures.as_completed(futures):
            src, result = fut.result()
            done += 1
            for line in (result.stdout + result.stderr).splitlines():
                warn(line)
            if result.returncode != 0:
                warn(f"error: compiling {src.name} failed with exit code {result.returncode}")
                return 6
            progress(20 + 60 * done // max(1, len(todo)), f"Compiled {src.name}")

    progress(85, "Linking QuarnNative.exe")
    if os.environ.get("QUARN_STANDIN_BUILD_NO_EXE"):
        if exe.exists():
            exe.unlink()
    else:
        objs = [str(obj_dir / (s.stem + ".o")) for s in sources]
        tmp = exe.with_name(exe.name + ".tmp")
        result = subprocess.run([cxx, *objs, "-o", str(tmp)], capture_output=True, text=True)
        for line in (result.stdout + result.stderr).splitlines():
            warn(line)
        if result.returncode != 0:
            warn(f"error: linking failed with exit code {result.returncode}")
            return 7
        os.replace(tmp, exe)

    progress(95, "Recording the build")
    record = {
        "builder_revision": recorded_revision,
        "builder_inputs": identity,
        "dol_sha256": dol_sha256,
        "executable_sha256": hashlib.sha256(exe.read_bytes()).hexdigest() if exe.is_file() else "",
        "function_count": functions,
        "jobs": jobs,
    }
    (exe.parent / "runtime-build.json").write_text(json.dumps(record, indent=2), encoding="utf-8")
    log(f"built {exe} in {time.monotonic() - started:.1f} s")
    progress(100, "Done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
