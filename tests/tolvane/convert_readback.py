#!/usr/bin/env python3
# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""Reads back what `tolvane convert` writes, with other programs' readers.

Each archive (plain, stored, concatenated, self-extracting, names that must
not be written, a damaged one under --salvage) is converted to zip and to
tar, and the result must be accepted by unzip -t, 7z t and bsdtar, and give
through unzip, bsdtar, Python's zipfile and tarfile exactly the members
expected: their names in UTF-8, their bytes, their times (zip: the extended
timestamp exact, the DOS field the same time in UTC, even seconds, within
1980 to 2107), their directories as entries, and nothing else.

  convert_readback.py --bin-dir DIR... --tolsfx PATH
"""
import argparse
import calendar
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MKARCHIVE = os.path.join(HERE, "mkarchive.py")
ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*args, ok=(0,), **kw):
    r = subprocess.run(list(args), capture_output=True, env=ENV, **kw)
    if r.returncode not in ok:
        failures.append(f"{' '.join(map(str, args))}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
        print("FAIL:", failures[-1])
    return r


def mkarchive(path, *members):
    escaped = []
    for code, name, data in members:
        escaped += [code, "".join(chr(c) if 0x20 <= c < 0x7F and c != 0x5C else "\\x%02x" % c for c in name),
                    "".join("\\x%02x" % c for c in data)]
    run(sys.executable, MKARCHIVE, path, *escaped)


def dos_fields(t):
    """The DOS date and time of a POSIX time, in UTC, clamped as zip writers do."""
    tm = time.gmtime(t)
    if tm.tm_year < 1980:
        return (1980, 1, 1, 0, 0, 0)
    if tm.tm_year > 2107:
        return (2107, 12, 31, 23, 59, 58)
    return (tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec - tm.tm_sec % 2)


def extended_mtime(extra):
    """The modification time of the extended timestamp field (0x5455), or None."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        body = extra[at + 4:at + 4 + size]
        if tag == 0x5455 and body and body[0] & 1:
            return struct.unpack_from("<i", body, 1)[0]
        at += 4 + size
    return None


def tree(root):
    """Every file below root: path -> (bytes, mtime); and the directories."""
    files, dirs = {}, set()
    for top, subdirs, names in os.walk(root):
        for d in subdirs:
            dirs.add(os.path.relpath(os.path.join(top, d), root))
        for n in names:
            p = os.path.join(top, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, root)] = (f.read(), int(os.stat(p).st_mtime))
    return files, dirs


def verify(label, converted, fmt, expected, work):
    """expected: name -> (bytes, mtime) of every file member the output must hold."""
    dirs = {n.rsplit("/", 1)[0] for n in expected if "/" in n}
    for d in list(dirs):
        while "/" in d:
            d = d.rsplit("/", 1)[0]
            dirs.add(d)
    out = os.path.join(work, f"{label}-{fmt}-bsdtar")
    os.mkdir(out)
    run("bsdtar", "-xf", converted, "-C", out)
    files, got_dirs = tree(out)
    check(files == expected, f"{label} {fmt}: bsdtar extracts other files than expected: {sorted(files)} / {sorted(expected)}")
    check(got_dirs == dirs, f"{label} {fmt}: bsdtar makes the directories {sorted(got_dirs)}, not {sorted(dirs)}")
    run("7z", "t", converted)
    if fmt == "zip":
        run("unzip", "-t", converted)
        out = os.path.join(work, f"{label}-unzip")
        run("unzip", "-q", converted, "-d", out)
        files, got_dirs = tree(out)
        check(files == expected, f"{label} zip: unzip extracts other files or times than expected")
        check(got_dirs == dirs, f"{label} zip: unzip makes other directories")
        with zipfile.ZipFile(converted) as z:
            infos = z.infolist()
            names = [i.filename for i in infos]
            check(sorted(n for n in names if not n.endswith("/")) == sorted(expected), f"{label} zip: names {names}")
            check(sorted(n[:-1] for n in names if n.endswith("/")) == sorted(dirs), f"{label} zip: directory entries {names}")
            check(len(set(names)) == len(names), f"{label} zip: a name twice: {names}")
            for i in infos:
                if i.filename.endswith("/"):
                    continue
                data, mtime = expected[i.filename]
                check(z.read(i) == data, f"{label} zip: {i.filename}: other bytes")
                check(extended_mtime(i.extra) == mtime, f"{label} zip: {i.filename}: extended time {extended_mtime(i.extra)}, not {mtime}")
                check(i.date_time == dos_fields(mtime), f"{label} zip: {i.filename}: DOS time {i.date_time}, not {dos_fields(mtime)}")
                if not i.filename.isascii():
                    check(i.flag_bits & 0x800, f"{label} zip: {i.filename}: no UTF-8 flag")
    else:
        with tarfile.open(converted) as t:
            members = t.getmembers()
            names = [m.name for m in members]
            check(sorted(m.name for m in members if m.isfile()) == sorted(expected), f"{label} tar: names {names}")
            check(sorted(m.name for m in members if m.isdir()) == sorted(dirs), f"{label} tar: directories {names}")
            for m in members:
                if m.isfile():
                    data, mtime = expected[m.name]
                    check(t.extractfile(m).read() == data, f"{label} tar: {m.name}: other bytes")
                    check(m.mtime == mtime, f"{label} tar: {m.name}: time {m.mtime}, not {mtime}")
                    if not m.name.isascii():
                        check(m.pax_headers.get("path") == m.name, f"{label} tar: {m.name}: no pax path")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", action="append", required=True)
    parser.add_argument("--tolsfx", required=True)
    args = parser.parse_args()
    args.tolsfx = os.path.abspath(args.tolsfx)
    ENV["PATH"] = os.pathsep.join([os.path.abspath(d) for d in args.bin_dir] + [ENV.get("PATH", "/usr/bin:/bin")])
    for tool in ("unzip", "bsdtar", "7z"):
        if shutil.which(tool) is None:
            sys.exit(f"convert_readback.py: {tool} is needed (scripts/install-deps.sh test)")

    work = tempfile.mkdtemp(prefix="tolvane-convert-")
    try:
        os.chdir(work)
        src = {
            "NUMBERS.TXT": ("\n".join(str(i) for i in range(1, 20001)).encode() + b"\n", 1000000001),
            "RANDOM.BIN": (os.urandom(300000), 315532799),  # before 1980: the DOS field clamps
            "HI.TXT": (b"Hi\r\n", 2000000000),
            "EMPTY": (b"", 86400 * 365 * 10 + 7),
        }
        for name, (data, mtime) in src.items():
            with open(name, "wb") as f:
                f.write(data)
            os.utime(name, (mtime, mtime))
        order = list(src)
        archives = {}
        for label, options in [("plain", []), ("stored", ["-s"]), ("concatenated", ["-C"]),
                               ("concatenated-stored", ["-s", "-C"]),
                               ("self-extracting", ["-x", "--stub=" + args.tolsfx]),
                               ("concatenated-self-extracting", ["-C", "-x", "--stub=" + args.tolsfx])]:
            run("tolpack", *options, label + ".tol", *order)
            archives[label] = (dict(src), [])
        # Two members' display text, a directory in a name, a cp437 name, and names never written.
        mkarchive("hostile.tol",
                  ("d", b"WELCOME", b"Welcome\r\n"),
                  ("N", b"../ESCAPE.TXT", b"x"), ("N", b"/tmp/ABSOLUTE", b"x"), ("N", b"C:AUTOEXEC.BAT", b"x"),
                  ("N", b"SUB\\..\\..\\UP.TXT", b"x"), ("N", b"", b"x"),
                  ("N", b"GAMES\\DOOM\\DOOM.EXE", b"MZ doom"), ("N", b"GAMES/DOOM/./DOOM.WAD", b"IWAD"),
                  ("N", b"\x8ePFEL.TXT", b"apfel"), ("N", b"GAMES\\DOOM\\DOOM.EXE", b"second, skipped"),
                  ("N", b"GAMES", b"a file where a directory is"), ("N", b"\x8ePFEL.TXT\\X", b"under a file"))
        t = 0x30000000
        archives["hostile"] = ({"WELCOME": (b"Welcome\r\n", t), "GAMES/DOOM/DOOM.EXE": (b"MZ doom", t),
                                "GAMES/DOOM/DOOM.WAD": (b"IWAD", t), "\u00c4PFEL.TXT": (b"apfel", t)}, [])
        # Cut inside its second member: with --salvage the first whole, the second's start as .partial.
        with open("plain.tol", "rb") as f:
            whole = f.read()
        with open("damaged.tol", "wb") as f:
            f.write(whole[:len(whole) // 2])

        for label, (expected, options) in archives.items():
            for fmt in ("zip", "tar"):
                out = f"{label}.{fmt}"
                run("tolvane", "convert", *options, "-o", out, label + ".tol")
                verify(label, out, fmt, expected, work)
                # Standard output gives the same bytes as the file.
                r = run("tolvane", "convert", "--stdout", "--to=" + fmt, label + ".tol")
                with open(out, "rb") as f:
                    check(r.stdout == f.read(), f"{label} {fmt}: --stdout differs from the file")

        # Damage: exit 1 and no file; --salvage keeps the start as NAME.partial, still exit 1.
        for fmt in ("zip", "tar"):
            run("tolvane", "convert", "-o", "damaged." + fmt, "damaged.tol", ok=(1,))
            check(not os.path.exists("damaged." + fmt), f"damaged {fmt}: an output was left")
            run("tolvane", "convert", "--salvage", "-o", "damaged." + fmt, "damaged.tol", ok=(1,))
            with zipfile.ZipFile("damaged.zip") if fmt == "zip" else tarfile.open("damaged.tar") as a:
                names = a.namelist() if fmt == "zip" else a.getnames()
            check(names[0] == "NUMBERS.TXT" and names[1] == "RANDOM.BIN.partial", f"damaged {fmt}: {names}")
            r = run("tolvane", "extract", "--salvage", "--stdout", "damaged.tol", ok=(1,))
            expected = {"NUMBERS.TXT": src["NUMBERS.TXT"]}
            expected["RANDOM.BIN.partial"] = (r.stdout[len(src["NUMBERS.TXT"][0]):], src["RANDOM.BIN"][1])
            verify("damaged", "damaged." + fmt, fmt, expected, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(f"{len(failures)} failure(s)")
    print("every converted archive reads back whole")


if __name__ == "__main__":
    main()
