#!/usr/bin/env python3
# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""Runs the programs' command-line cases, kept as data.

Each case is a folder under cases/ (tolvane's, beside this script) or under
the folder --cases names (tests/PROGRAM/cases for the other programs):
`cmd`, a bash script run in a fresh temporary directory, and the expected
`stdout`, `stderr` and `exit` (the exit status as a number and a line feed).
Standard input is /dev/null, or the case's `stdin`. Everything is compared
byte for byte. Whatever the script prints on standard output that is one
JSON document, and every file it leaves named *.json, is checked against
tolvane's JSON Schema.

A case that has a `files` manifest is also held to the files it leaves in
its directory: one line per entry below it, sorted by path, as
`TYPE SIZE SHA-256 PATH` (TYPE file, dir, link or other; SIZE and SHA-256 of
a file's contents, '-' for the rest; a link's line ends in ` -> TARGET`).

The script finds tolvane, tolpack, tolex and tolist on PATH, the fixture
writer as `mkarchive` (see mkarchive.py), the stub in $TOLSFX and the case's
folder in $CASE; in a build's bin/ (the --bin-dir the CTest tests give) also
`lzw_stream`, the tests' writer's code streams (tests/support/lzw_stream.cpp).
TZ is UTC and the locale C.

  run_cases.py --bin-dir DIR... --tolsfx PATH [--cases DIR] [--update] [CASE...]

--update rewrites the expected files from what the programs did (a
manifest only where the case has one: an empty `files` asks for it).
"""
import argparse
import difflib
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")
SCHEMA = os.path.join(HERE, "..", "..", "tolvane", "tolvane.schema.json")


class lazy_validator:
    """The schema validator, loaded when the first JSON document comes."""

    def __init__(self):
        self.check = None

    def iter_errors(self, document):
        if self.check is None:
            self.check = validator()
        return self.check.iter_errors(document)


def validator():
    try:
        import jsonschema
    except ImportError:
        sys.exit("run_cases.py: python3-jsonschema is needed (scripts/install-deps.sh test)")
    with open(SCHEMA) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


def schema_errors(check, text, where):
    try:
        document = json.loads(text)
    except ValueError as e:
        return [f"{where}: not JSON: {e}"]
    return [f"{where}: {e.message} at {list(e.absolute_path)}" for e in check.iter_errors(document)]


def manifest(work):
    """The files a case left below its directory, as its `files` lists them."""
    lines = []
    for root, dirs, files in os.walk(work):
        if root == work:
            dirs[:] = [d for d in dirs if d != ".tools"]
        for entry in dirs + files:
            path = os.path.join(root, entry)
            shown = os.path.relpath(path, work)
            if os.path.islink(path):
                lines.append((shown, f"link - - {shown} -> {os.readlink(path)}"))
            elif os.path.isdir(path):
                lines.append((shown, f"dir - - {shown}"))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
                lines.append((shown, f"file {len(data)} {hashlib.sha256(data).hexdigest()} {shown}"))
            else:
                lines.append((shown, f"other - - {shown}"))
    return "".join(line + "\n" for _, line in sorted(lines)).encode("utf-8", "surrogateescape")


def run_case(name, args, check):
    folder = os.path.join(args.cases_dir, name)
    work = tempfile.mkdtemp(prefix="tolvane-case-")
    try:
        tools = os.path.join(work, ".tools")
        os.mkdir(tools)
        with open(os.path.join(tools, "mkarchive"), "w") as f:
            f.write(f'#!/bin/sh\nexec python3 "{os.path.join(HERE, "mkarchive.py")}" "$@"\n')
        os.chmod(os.path.join(tools, "mkarchive"), 0o755)
        env = {
            "PATH": os.pathsep.join([*args.bin_dir, tools, "/usr/bin", "/bin"]),
            "TOLSFX": args.tolsfx,
            "CASE": folder,
            "TZ": "UTC",
            "LC_ALL": "C",
            "HOME": work,
        }
        stdin_path = os.path.join(folder, "stdin")
        with open(stdin_path if os.path.exists(stdin_path) else os.devnull, "rb") as stdin:
            r = subprocess.run(["bash", os.path.join(folder, "cmd")], cwd=work, env=env, stdin=stdin,
                               capture_output=True, timeout=100)
        got = {"stdout": r.stdout, "stderr": r.stderr, "exit": f"{r.returncode}\n".encode()}
        if os.path.exists(os.path.join(folder, "files")):
            got["files"] = manifest(work)
        problems = []
        if r.stdout.lstrip().startswith(b"{"):
            problems += schema_errors(check, r.stdout.decode("utf-8", "strict"), "stdout")
        for root, _, files in os.walk(work):
            for f in files:
                if f.endswith(".json"):
                    with open(os.path.join(root, f), encoding="utf-8") as j:
                        problems += schema_errors(check, j.read(), os.path.relpath(os.path.join(root, f), work))
        for part, data in got.items():
            path = os.path.join(folder, part)
            if args.update:
                with open(path, "wb") as f:
                    f.write(data)
                continue
            expected = open(path, "rb").read() if os.path.exists(path) else b""
            if data != expected:
                diff = difflib.unified_diff(expected.decode("latin-1").splitlines(True),
                                            data.decode("latin-1").splitlines(True),
                                            f"{name}/{part} (expected)", f"{name}/{part} (got)")
                problems.append("".join(diff) or f"{part} differs")
        return problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description="Runs the programs' command-line cases.")
    p.add_argument("--bin-dir", action="append", required=True, help="a folder of the built programs")
    p.add_argument("--tolsfx", required=True)
    p.add_argument("--cases", dest="cases_dir", default=CASES, help="the folder of the cases (default: tolvane's)")
    p.add_argument("--update", action="store_true", help="rewrite the expected files")
    p.add_argument("--list", action="store_true", help="print the cases' names")
    p.add_argument("cases", nargs="*")
    args = p.parse_args()
    args.bin_dir = [os.path.abspath(d) for d in args.bin_dir]
    args.tolsfx = os.path.abspath(args.tolsfx)
    args.cases_dir = os.path.abspath(args.cases_dir)
    names = args.cases or sorted(d for d in os.listdir(args.cases_dir) if os.path.isdir(os.path.join(args.cases_dir, d)))
    if args.list:
        print("\n".join(names))
        return 0
    check = lazy_validator()
    failed = 0
    for name in names:
        problems = run_case(name, args, check)
        print(f"{'ok' if not problems else 'FAIL'}  {name}")
        for problem in problems:
            print(problem)
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
