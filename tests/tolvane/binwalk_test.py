#!/usr/bin/env python3
# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""binwalk with the signature file and the extract rule tolvane installs:
in a blob that holds a plain archive, a concatenated one and a cut one
between other bytes, it finds every archive at its offset and extracts each
through tolvane extract (the cut one salvaged).

  binwalk_test.py --bin-dir DIR... --rules DIR   (DIR: tolvane/binwalk)
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", action="append", required=True)
    parser.add_argument("--rules", required=True)
    args = parser.parse_args()
    if shutil.which("binwalk") is None:
        sys.exit("binwalk_test.py: binwalk is needed (scripts/install-deps.sh test)")
    magic = os.path.abspath(os.path.join(args.rules, "tolvane.magic"))
    with open(os.path.join(args.rules, "tolvane.extract")) as f:
        rule = f.read().strip()
    env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8",
               PATH=os.pathsep.join([os.path.abspath(d) for d in args.bin_dir] + [os.environ.get("PATH", "/usr/bin:/bin")]))
    work = tempfile.mkdtemp(prefix="tolvane-binwalk-")
    failures = []
    try:
        os.chdir(work)
        rng = random.Random(7)
        files = {"NUMBERS.TXT": "".join(f"{i}\n" for i in range(1, 5001)).encode(),
                 "NOISE.BIN": bytes(rng.randrange(256) for _ in range(40000))}
        for name, data in files.items():
            with open(name, "wb") as f:
                f.write(data)
        # Stored, so that the cut member keeps the bytes before the cut.
        subprocess.run(["tolpack", "-s", "plain.tol", *files], check=True, env=env, capture_output=True)
        subprocess.run(["tolpack", "-C", "concatenated.tol", *files], check=True, env=env, capture_output=True)
        with open("plain.tol", "rb") as f:
            plain = f.read()
        with open("concatenated.tol", "rb") as f:
            concatenated = f.read()
        cut = plain[:len(plain) - 20000]  # inside NOISE.BIN, the last member
        junk = lambda n: bytes(rng.randrange(256) for _ in range(n)).replace(b"Tolvane", b"tolvane")
        parts = [junk(1000), plain, bytes(777), concatenated, junk(500), cut]
        blob = b"".join(parts)
        with open("blob.bin", "wb") as f:
            f.write(blob)
        offsets = [sum(map(len, parts[:i])) for i in (1, 3, 5)]
        inner = offsets[1] + concatenated.index(b"Tolvane1", 1)

        command = ["binwalk", "-m", magic, "-D", rule, "-C", "out", "blob.bin"]
        # binwalk 2.3 runs no extractor as root unless told which user to run it as.
        if os.geteuid() == 0:
            command.insert(1, "--run-as=root")
        r = subprocess.run(command, env=env, capture_output=True, text=True)
        if r.returncode != 0 or "failed" in r.stderr:
            failures.append(f"binwalk: exit {r.returncode}: {r.stderr}")
        found = sorted(int(line.split()[0]) for line in r.stdout.splitlines() if "Tolvane archive" in line)
        if found != sorted(offsets + [inner]):
            failures.append(f"binwalk found archives at {found}, not at {sorted(offsets + [inner])}:\n{r.stdout}")

        # One directory per archive (the inner archive of the concatenated one
        # is an archive too), in the order of their offsets.
        root = os.path.join("out", "_blob.bin.extracted")
        trees = []
        for d in sorted((d for d in os.listdir(root) if d.startswith("tolvane-root")), key=lambda d: (len(d), d)):
            tree = {}
            for name in sorted(os.listdir(os.path.join(root, d))):
                with open(os.path.join(root, d, name), "rb") as f:
                    tree[name] = f.read()
            trees.append(tree)
        # The trailer went with the cut: what is left of NOISE.BIN ends the blob.
        kept = len(files["NOISE.BIN"]) - (len(plain) - len(cut) - (len(plain) - plain.rindex(files["NOISE.BIN"]) - len(files["NOISE.BIN"])))
        expected_cut = {"NUMBERS.TXT": files["NUMBERS.TXT"], "NOISE.BIN.partial": files["NOISE.BIN"][:kept]}
        expected = [files, files, files, expected_cut]
        if trees != expected:
            failures.append("the extracted archives differ: " +
                            repr([{n: len(b) for n, b in t.items()} for t in trees]) + " / " +
                            repr([{n: len(b) for n, b in t.items()} for t in expected]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print("binwalk finds and extracts every archive of the blob")


if __name__ == "__main__":
    main()
