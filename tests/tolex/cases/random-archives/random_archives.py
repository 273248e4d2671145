# Builds random archives with mkarchive and lzw_stream, runs tolex -v on
# each with no target and with two, and checks standard output, the files
# made, their contents and their times against what it predicts.
import os
import random
import shutil
import subprocess
import time


def contents(rng):
    size = rng.choice([0, 1, 2, 100, 511, 4096, 8192, 8193, 20000, 70000]) + (rng.randrange(300) if rng.randrange(3) == 0 else 0)
    kind = rng.randrange(3)
    if kind == 0:  # noise
        return bytes(rng.randrange(256) for _ in range(size))
    if kind == 1:  # words and line feeds
        words = [b"alpha ", b"beta ", b"gamma\n", b"\n", b"delta epsilon ", b"\r\n"]
        out = b""
        while len(out) < size:
            out += rng.choice(words)
        return out[:size]
    return bytes(b"ab\n"[rng.randrange(3) if rng.randrange(3) == 0 else 0] for _ in range(size))


def matches(name, target):
    # The target is a prefix of the name, letters compared in upper case.
    return len(name) >= len(target) and name[:len(target)].upper() == target.upper()


def lzw(data, *options):
    return subprocess.run(["lzw_stream", *options], input=data, capture_output=True, check=True).stdout


def members(seed):
    rng = random.Random(seed)
    names = ["a", "ab", "abc", "AB", "Abc.d", "abc.de", "b", "B1", "b12", "x y", "-dash", "~"]
    for _ in range(30):
        names.append(rng.choice(names) + rng.choice("aB1.z_"))
    names = sorted(set(names))
    rng.shuffle(names)
    out = []
    for name in names:
        data = contents(rng)
        stamp = rng.randrange(0x7FFFFFFF)
        kind = rng.randrange(6)
        # Empty data has no code stream: it is stored, as the tests' writer does.
        if kind == 0 or kind != 2 and kind != 3 and not data:
            out.append(("N", name, data, data, stamp))
        elif kind == 1:
            out.append(("L", name, lzw(data, "--clear-when-full"), data, stamp))
        elif kind == 2 or not data:
            out.append(("d", "show " + name, data, data, stamp))
        elif kind == 3:
            out.append(("D", "Show " + name, lzw(data), data, stamp))
        else:
            out.append(("L", name, lzw(data), data, stamp))
    return out


banner = b"Tolvane archive extractor 1.02 -- Linux edition\n"
for seed in (1, 2, 3, 20260101):
    entries = members(seed)
    os.makedirs("data", exist_ok=True)
    args = ["mkarchive", "random.tol"]
    for i, (code, name, stored, _, stamp) in enumerate(entries):
        with open(f"data/{i}", "wb") as f:
            f.write(stored)
        args += [f"--time={stamp}", code, name.replace("\\", "\\\\"), f"@data/{i}"]
    subprocess.run(args, check=True)
    for target in (None, "AB", "show B"):
        os.mkdir("run")
        want_out, want_files, shown = b"", {}, 0
        for code, name, _, data, stamp in entries:
            if target is not None and not matches(name, target):
                continue
            display = code in "dD"
            if not display or target is not None:
                want_out += f"{name} {time.strftime('%a %b %d %H:%M:%S %Y', time.gmtime(stamp))}\n".encode()
            if display:
                want_out += data
                shown += 1
            else:
                want_files[name] = (data, stamp)
        r = subprocess.run(["tolex", "-v", "../random.tol", *([target] if target else [])], cwd="run",
                           capture_output=True)
        problems = []
        if r.returncode != 0:
            problems.append(f"exit {r.returncode}")
        if r.stdout != (banner + want_out).replace(b"\n", b"\r\n"):
            problems.append("standard output differs")
        if r.stderr != banner:
            problems.append(f"standard error: {r.stderr!r}")
        if sorted(os.listdir("run")) != sorted(want_files):
            problems.append(f"files {sorted(os.listdir('run'))}")
        for name, (data, stamp) in want_files.items():
            path = os.path.join("run", name)
            if not os.path.isfile(path) or open(path, "rb").read() != data:
                problems.append(f"{name}: contents differ")
            elif os.stat(path).st_mtime_ns != stamp * 10**9:
                problems.append(f"{name}: time {os.stat(path).st_mtime_ns}, not {stamp}")
        print(f"seed {seed}, target {target or '(none)'}: {len(want_files)} files, {shown} shown,",
              "as predicted" if not problems else "; ".join(problems))
        shutil.rmtree("run")
    shutil.rmtree("data")
    os.remove("random.tol")
