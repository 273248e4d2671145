#!/usr/bin/env python3
# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""The web page's size and speed, against the native tolvane in the same run.

  bench/web.py [--page=build/web] [--bin=build/release/bin] [--runs=5] [--work=DIR] [--shots=DIR]

- size: the gzipped bytes of every file the page loads (index.html, app.js,
  style.css), together;
- speed: a 124 MB archive (stored and LZW members) tested by the page, from
  the file being chosen (the input's change event) to the status being set,
  against `tolvane test` on the same file: medians of --runs runs each;
- memory: a 1.5 GB archive listed and tested, with the peak resident memory
  of the page's renderer process (the Worker runs in it) sampled every
  20 ms, and the kernel's own peak (VmHWM) of it.

The archives are written once into --work (default: a temporary folder,
removed afterwards) with tolpack. Figures are printed weakest first: the
ratio to its bound, largest first.
"""
import argparse
import gzip
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "web"))
import cdp  # noqa: E402

SIZE_BOUND = 200 * 1000
SPEED_BOUND = 3.0
MEMORY_BOUND = 300 * 1000 * 1000


def page_size(page):
    total = 0
    for name in ("index.html", "app.js", "style.css"):
        with open(os.path.join(page, name), "rb") as f:
            total += len(gzip.compress(f.read(), 9))
    return total


def write_file(path, size, text):
    """`size` bytes: varied text (that LZW packs) or random bytes (stored)."""
    rng = random.Random(size)
    with open(path, "wb") as f:
        left = size
        while left:
            if text:
                block = "".join(f"{rng.randrange(10 ** 6)} line {rng.choice(['alpha', 'beta', 'gamma'])}\n"
                                for _ in range(20000)).encode()
            else:
                block = rng.randbytes(1 << 22)
            block = block[:left]
            f.write(block)
            left -= len(block)


def make_archives(work, tolpack):
    """archive-124.tol (two text members packed, two random ones stored) and
    archive-1500.tol (stored members of 1.5 GB in all)."""
    small = os.path.join(work, "archive-124.tol")
    if not os.path.exists(small):
        parts = []
        for i, (size, text) in enumerate([(40 << 20, True), (40 << 20, True), (50 << 20, False), (30 << 20, False)]):
            p = os.path.join(work, f"part{i}.{'txt' if text else 'bin'}")
            write_file(p, size, text)
            parts.append(p)
        subprocess.run([tolpack, small, *parts], check=True, stdout=subprocess.DEVNULL)
        for p in parts:
            os.remove(p)
    large = os.path.join(work, "archive-1500.tol")
    if not os.path.exists(large):
        parts = []
        for i in range(6):
            p = os.path.join(work, f"big{i}.bin")
            write_file(p, 250 << 20, False)
            parts.append(p)
        subprocess.run([tolpack, "-s", large, *parts], check=True, stdout=subprocess.DEVNULL)
        for p in parts:
            os.remove(p)
    return small, large


def native_times(tolvane, path, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        r = subprocess.run([tolvane, "test", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
        assert r.returncode == 0, "tolvane test failed"
    return times


# Times from the input's change event to the status being set, in the page itself.
WATCH = """(() => {
  window.benchDone = null;
  const input = document.querySelector('input[type=file]');
  input.value = '';
  const status = document.querySelector('#status');
  input.addEventListener('change', () => {
    const start = performance.now();
    const seen = new MutationObserver(() => {
      if (status.dataset.status) { window.benchDone = [performance.now() - start, status.dataset.status]; seen.disconnect(); }
    });
    seen.observe(status, { attributes: true });
  }, { once: true, capture: true });
})()"""


def page_run(page, path, timeout=600, progress_shot=None):
    page.evaluate(WATCH)
    page.set_file(path)
    if progress_shot:
        # The progress bar while the test runs.
        time.sleep(0.5)
        page.screenshot(progress_shot)
    seconds, status = page.wait_for("window.benchDone", timeout=timeout, interval=0.05)
    assert status == "ok", f"the page says {status}"
    return seconds / 1000


def renderers(browser_pid):
    """The pids of the browser's renderer processes."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cmdline = open(f"/proc/{pid}/cmdline", "rb").read()
        except OSError:
            continue
        if b"--type=renderer" in cmdline and is_descendant(int(pid), browser_pid):
            found.append(int(pid))
    return found


def is_descendant(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        try:
            stat = open(f"/proc/{pid}/stat").read()
        except OSError:
            return False
        pid = int(stat.rsplit(")", 1)[1].split()[1])
    return False


def status_kb(pid, field):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


class MemoryWatch:
    """The largest resident memory of one renderer, sampled every 20 ms, and
    each renderer's VmHWM."""

    def __init__(self, browser_pid):
        self.browser_pid, self.peak, self.hwm = browser_pid, 0, {}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        pids = renderers(self.browser_pid)
        last_scan = time.monotonic()
        while not self.stop.is_set():
            if time.monotonic() - last_scan > 0.5:
                pids, last_scan = renderers(self.browser_pid), time.monotonic()
            self.peak = max([self.peak] + [status_kb(p, "VmRSS") * 1024 for p in pids])
            for p in pids:
                self.hwm[p] = max(self.hwm.get(p, 0), status_kb(p, "VmHWM") * 1024)
            time.sleep(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def main():
    root = os.path.normpath(os.path.join(here, ".."))
    p = argparse.ArgumentParser()
    p.add_argument("--page", default=os.path.join(root, "build", "web"))
    p.add_argument("--bin", default=os.path.join(root, "build", "release", "bin"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--work")
    p.add_argument("--shots")
    args = p.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="tolvane-web-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        small, large = make_archives(work, os.path.join(args.bin, "tolpack"))
        native = native_times(os.path.join(args.bin, "tolvane"), small, args.runs)
        url = "file://" + os.path.abspath(os.path.join(args.page, "index.html"))
        with cdp.Browser(os.path.join(work, "profile-speed")) as b:
            page = b.open_page(url)
            page_run(page, small)  # the first run warms the file cache and the module
            web = [page_run(page, small) for _ in range(args.runs)]
        with cdp.Browser(os.path.join(work, "profile-memory")) as b:
            page = b.open_page(url)
            with MemoryWatch(b.proc.pid) as m:
                large_seconds = page_run(page, large)
            if args.shots:
                # Once more, for pictures of the test under way and at its end.
                os.makedirs(args.shots, exist_ok=True)
                page_run(page, large, progress_shot=os.path.join(args.shots, "bench-1500-progress.png"))
                page.screenshot(os.path.join(args.shots, "bench-1500.png"))
        size = page_size(args.page)
        n, w = statistics.median(native), statistics.median(web)
        # The page's renderer, which the Worker runs in, is the largest of the
        # browser's renderers; the others hold blank tabs.
        hwm = max(m.hwm.values())
        figures = [
            (w / n / SPEED_BOUND, f"124 MB test: page {w * 1000:.0f} ms, native {n * 1000:.0f} ms: "
                                  f"{w / n:.2f}x native (bound {SPEED_BOUND:.0f}x; medians of {args.runs})"),
            (m.peak / MEMORY_BOUND, f"1.5 GB list and test: the page's renderer (with its Worker) at most {m.peak / 1e6:.0f} MB "
                                    f"resident sampled, {hwm / 1e6:.0f} MB by VmHWM (bound {MEMORY_BOUND / 1e6:.0f} MB; "
                                    f"{len(m.hwm)} renderer(s); {large_seconds:.1f} s)"),
            (size / SIZE_BOUND, f"page: {size / 1000:.1f} KB gzipped in all (bound {SIZE_BOUND / 1000:.0f} KB)"),
        ]
        for _, line in sorted(figures, reverse=True):
            print(line)
        print("renderers' peaks (MB):", " ".join(f"{v / 1e6:.0f}" for v in sorted(m.hwm.values(), reverse=True)))
        print("web runs (ms):", " ".join(f"{t * 1000:.0f}" for t in web),
              "| native runs (ms):", " ".join(f"{t * 1000:.0f}" for t in native))
        return 0 if all(f <= 1 for f, _ in figures) else 1
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
