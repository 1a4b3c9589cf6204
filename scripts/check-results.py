#!/usr/bin/env python3
"""Every HRESULT, sense code and job result is [[nodiscard]]; g++ 12 does not warn when such a
result of a virtual function (every COM interface method) is dropped, clang does. This runs clang
over the sources of a build's compile_commands.json (syntax only) and fails on any ignored result.
    scripts/check-results.py BUILD_DIR"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def clang_command(entry):
    args = shlex.split(entry["command"])
    while args and os.path.basename(args[0]) in ("ccache", "sccache"):
        args = args[1:]
    kept, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a not in ("-c", "-MD", "-MMD"):
            kept.append(a)
    return ["clang++", "-fsyntax-only", "-Wno-unknown-warning-option", "-Werror=unused-result"] + kept


def check(entry):
    run = subprocess.run(clang_command(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    commands = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(commands):
        print(f"check-results: {commands} not found (configure the build first)")
        return 1
    entries = json.load(open(commands))
    sources = [e for e in entries if os.sep + "src" + os.sep in e["file"]]
    failed = 0
    with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for name, code, errors in pool.map(check, sources):
            if code != 0:
                failed += 1
                print(errors, end="")
    if failed:
        print(f"check-results: {failed} of {len(sources)} files drop a result or do not compile with clang")
        return 1
    print(f"check-results: {len(sources)} files, no result dropped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
