#!/usr/bin/env python3
# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""The built web page in headless Chromium, opened from file:// and from a
server on 127.0.0.1: for each archive it is given, the table, the statuses,
the saved members and the zip must be what the native tolvane lists, tests
and extracts, byte for byte, and the page must make no request once loaded.

  web_test.py --source=DIR --bin=DIR --out=DIR [--page=DIR]

Builds the page into OUT/page with scripts/build-web.sh unless --page names
a built one; screenshots go to OUT/screenshots. Exits 77 (skipped) when
emscripten or Chromium is missing, unless CI is set or --require is given:
then that is a failure.
"""
import argparse
import functools
import http.server
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

SKIP = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", flush=True)
    return condition


def run(args, **kw):
    return subprocess.run(args, capture_output=True, check=False, **kw)


class Fixtures:
    """The archives the page is fed, written into `d` with tolpack and mkarchive."""

    def __init__(self, d, bindir, mkarchive):
        self.d, self.bin, self.mkarchive = d, bindir, mkarchive

    def path(self, name):
        return os.path.join(self.d, name)

    def tolpack(self, *args):
        r = run([os.path.join(self.bin, "tolpack"), *args], cwd=self.d)
        assert r.returncode == 0, r.stderr

    def mk(self, out, *args):
        r = run([sys.executable, self.mkarchive, self.path(out), *args])
        assert r.returncode == 0, r.stderr

    def mk_edit(self, *args):
        r = run([sys.executable, self.mkarchive, *args], cwd=self.d)
        assert r.returncode == 0, r.stderr

    def make(self):
        rng = random.Random(29)
        with open(self.path("NUMBERS.TXT"), "w") as f:
            f.write("".join(f"{i}\n" for i in range(1, 3001)))
        with open(self.path("HI.TXT"), "w") as f:
            f.write("Hi\n")
        with open(self.path("WELCOME.TXT"), "wb") as f:
            f.write(b"Welcome <b>here</b>\r\n\x81ber alles\r\n")
        with open(self.path("NOISE.BIN"), "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(70000)))
        os.mkdir(self.path("sub"))
        with open(self.path("sub/DEEP.TXT"), "w") as f:
            f.write("deep\n")
        self.tolpack("-d", "WELCOME.TXT", "-p", "plain.tol", "NUMBERS.TXT", "HI.TXT", "NOISE.BIN", "sub/DEEP.TXT")
        self.tolpack("-C", "concatenated.tol", "NUMBERS.TXT", "HI.TXT")
        self.tolpack("-x", "--stub=" + os.path.join(self.bin, "tolsfx"), "-d", "WELCOME.TXT", "setup.exe",
                     "NUMBERS.TXT", "HI.TXT")
        # A byte of a stored member changed: its checksum no longer fits.
        data = bytearray(open(self.path("plain.tol"), "rb").read())
        at = data.index(b"Hi\n")
        data[at] ^= 0x20
        open(self.path("mismatch.tol"), "wb").write(bytes(data))
        # Cut off inside the last member's data.
        plain = open(self.path("plain.tol"), "rb").read()
        open(self.path("cut.tol"), "wb").write(plain[: plain.index(b"deep\n") + 2])
        hostile = [
            ("N", "<img src=x onerror=alert(1)>", "img"),
            ("N", "<b>bold</b>&amp;", "bold"),
            ("N", "..\\\\..\\\\EVIL.TXT", "evil"),
            ("N", "/etc/passwd", "abs"),
            ("N", "C:AUTOEXEC.BAT", "drive"),
            ("N", "esc\\x1b[31mred\\x07\\x7f", "controls"),
            ("N", "\\x81BER\\xe9\\xa0\\xff.TXT", "high"),
            ("N", "DIR\\\\SUB\\\\F.TXT", "nested"),
            ("N", "DUP.TXT", "first"),
            ("N", "DUP.TXT", "second"),
            ("d", "<script>x</script>", "<i>shown</i>\\r\\n"),
        ]
        self.mk("hostile.tol", "--checksums", *[x for entry in hostile for x in entry])
        # The trailer of each kind: none, the old one (contents only, as
        # mkarchive --checksums writes it) and the full one (plain.tol).
        shutil.copy(self.path("plain.tol"), self.path("bare.tol"))
        self.mk_edit("--strip-trailer", "bare.tol")
        # The full trailer catches a changed name: the contents still match, the header not.
        data = bytearray(plain)
        data[plain.index(b"HI.TXT")] = ord("J")
        open(self.path("renamed.tol"), "wb").write(bytes(data))
        # One bit of the end offset cleared: the walk stops before the last
        # member, and the trailer, which records the length, no longer fits.
        data = bytearray(plain)
        end = struct.unpack_from("<i", data, 9)[0]
        last = plain.index(b"sub/DEEP.TXT") - 8
        bit = next(b for b in range(32) if end & (1 << b) and end ^ (1 << b) <= last)
        struct.pack_into("<i", data, 9, end ^ (1 << bit))
        open(self.path("short.tol"), "wb").write(bytes(data))
        # An end offset past the file's end, with no trailer to say otherwise.
        self.tolpack("-C", "--no-checksums", "long.tol", "NUMBERS.TXT", "HI.TXT")
        data = bytearray(open(self.path("long.tol"), "rb").read())
        struct.pack_into("<i", data, 9, struct.unpack_from("<i", data, 9)[0] + 100)
        open(self.path("long.tol"), "wb").write(bytes(data))
        # A concatenated archive whose first member is a display member: no
        # inner archive, so no entries, and the archive damaged.
        self.mk("display-first.tol", "--kind=C", "d", "SHOW.TXT", "shown\\r\\n", "N", "A.TXT", "a")
        # A concatenated archive whose inner archive is compressed: its
        # entries' offsets count in the expansion, not in the file.
        self.tolpack("--no-checksums", "-s", "INNER.TOL", "NUMBERS.TXT", "HI.TXT")
        self.tolpack("--no-checksums", "outer.tol", "INNER.TOL")
        codes = run([sys.executable, self.mkarchive, "--data-of", self.path("outer.tol"), "1"]).stdout
        open(self.path("codes.bin"), "wb").write(codes)
        self.mk("compressed-inner.tol", "--kind=C", "L", "INNER.TOL", "@" + self.path("codes.bin"))
        # Walks of odd shape: a 79-character name, whose line feed is then
        # read as its entry code (invalid); an end offset inside a member;
        # bytes after the archive.
        self.mk("long-name.tol", "N", "N" * 78, "seventy-eight", "N", "L" * 79, "seventy-nine", "N", "AFTER", "x")
        self.mk("inside.tol", "--end-offset=20", "N", "FIRST", "the end offset falls in here", "N", "NEVER", "x")
        open(self.path("trailing.tol"), "wb").write(plain + b"trailing bytes")
        # Two archives one after the other: the second is found after the first.
        open(self.path("two.tol"), "wb").write(plain + open(self.path("hostile.tol"), "rb").read())
        # An entry code that is none of the four: listed, and damaged when read.
        self.mk("invalid.tol", "--checksums", "N", "A.TXT", "first", "X", "ODD.TXT", "odd", "N", "B.TXT", "last")
        # Two archives inside a larger file, with noise around them.
        with open(self.path("image.bin"), "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(5000)))
            f.write(open(self.path("plain.tol"), "rb").read())
            f.write(bytes(rng.randrange(256) for _ in range(3000)))
            f.write(open(self.path("concatenated.tol"), "rb").read())
            f.write(bytes(rng.randrange(256) for _ in range(1000)))
        # Large enough that its test is still under way when the next file is chosen.
        with open(self.path("LARGE.BIN"), "wb") as f:
            f.write(rng.randbytes(48 << 20))
        self.tolpack("-s", "large.tol", "LARGE.BIN")
        os.remove(self.path("LARGE.BIN"))
        with open(self.path("not-an-archive.bin"), "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(4000)))


class Native:
    """What the native tolvane says of a file."""

    def __init__(self, bindir):
        self.tolvane = os.path.join(bindir, "tolvane")

    def scan(self, path):
        r = run([self.tolvane, "scan", "--json", path])
        return json.loads(r.stdout)["files"][0]["archives"]

    def offsets(self, path):
        """Where the page reads: the archive tolvane opens itself, then those
        scan finds after it (all of them when there is none at the start)."""
        listed = json.loads(run([self.tolvane, "list", "--json", path]).stdout)["archives"]
        opened = [a for a in listed if a["status"] != "error"]
        after = opened[0]["end"] if opened else 0
        return [None] * len(opened) + [a["offset"] for a in self.scan(path) if a["offset"] >= after]

    def test(self, path, offset, charset="cp437"):
        """The archive's element of `tolvane test --json`: "status" "error" and
        no "entries" when it cannot be opened."""
        args = [self.tolvane, "test", "--json", f"--charset={charset}", path]
        if offset is not None:
            args.insert(2, f"--offset={offset}")
        return json.loads(run(args).stdout)["archives"][0]

    def summary(self, path, offset):
        """What `tolvane test` says of a whole archive after its path: its
        members and its trailer ("5 members, all whole; a trailer: ...")."""
        args = [self.tolvane, "test", path]
        if offset is not None:
            args.insert(2, f"--offset={offset}")
        last = run(args).stdout.decode().splitlines()[-1]
        return last[len(path) + 2:] if last.startswith(path + ": ") else None

    def listed_names(self, path, offset, charset):
        """The names as `tolvane list --charset=CS` prints them."""
        args = [self.tolvane, "list", f"--charset={charset}", path]
        if offset is not None:
            args.insert(2, f"--offset={offset}")
        # After the archive's line, one line an entry: time, stored size,
        # kind and method in fixed columns, then the name.
        lines = run(args).stdout.split(b"\n")[1:]
        line = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +-?\d+  \S+ +\S+ +(.*)$")
        return [x[50:].decode("utf-8", "replace") for x in lines if line.match(x)]

    def extract(self, path, offset, into):
        """The files tolvane extract writes: {path: bytes}."""
        os.makedirs(into)
        args = [self.tolvane, "extract", "--overwrite=never", "-C", into, path]
        if offset is not None:
            args.insert(2, f"--offset={offset}")
        run(args, stdin=subprocess.DEVNULL)
        files = {}
        for root, _, names in os.walk(into):
            for n in names:
                full = os.path.join(root, n)
                files[os.path.relpath(full, into)] = open(full, "rb").read()
        return files


ROWS = "JSON.stringify([...document.querySelectorAll('#entries tbody tr')].map(r => ({cells: [...r.cells].map(c => c.textContent), result: r.dataset.result ?? null, download: r.querySelector('a[download]')?.download ?? null, elements: r.querySelectorAll('*').length})))"
STATUS = "(() => { const s = document.querySelector('[data-status]'); return s ? JSON.stringify({status: s.dataset.status, text: s.textContent}) : ''; })()"


def shown(text):
    """A text as tolvane shows it: controls as ^X, C1 controls as M-^X."""
    def one(m):
        c = ord(m.group(0))
        return "^" + chr(c ^ 0x40) if c < 0x80 else "M-^" + chr((c - 0x80) ^ 0x40)
    return re.sub(r"[\x00-\x1f\x7f-\x9f]", one, text)


class Run:
    """One opening of the page (file:// or http) and the files fed to it."""

    def __init__(self, browser, url, where, native, work, shots, n, asked):
        self.where, self.native, self.work, self.shots = where, native, work, shots
        self.downloads = os.path.join(work, f"downloads-{where}-{n}")
        os.makedirs(self.downloads)
        self.browser, self.url = browser, url
        self.page = browser.open_page(url, self.downloads)
        self.asked, self.asked_at_load, self.asked_later = asked, len(asked), []
        self.started = 0  # downloads this tab has started
        self.chosen = None
        self.requests = []

    def choose(self, path):
        self.chosen = path
        self.page.evaluate("document.getElementById('charset').value = 'cp437'")
        self.page.set_file(path)
        # The status of the file before is cleared at once; the new one set when tested.
        return json.loads(self.page.wait_for(STATUS, timeout=60))

    def rows(self):
        return json.loads(self.page.evaluate(ROWS))

    def shot(self, name):
        self.page.screenshot(os.path.join(self.shots, f"{self.where}-{name}.png"))

    def reopen(self):
        """The same file in a new tab: Chromium lets a tab start ten downloads
        that a script made, then asks the user, which headless cannot."""
        self.page.attach_workers()
        self.requests += self.page.requests_after_load()
        self.page.close()
        self.asked_later += self.asked[self.asked_at_load:]
        self.page = self.browser.open_page(self.url, self.downloads)
        self.asked_at_load = len(self.asked)
        self.started = 0
        self.choose(self.chosen)

    def requests_after_load(self):
        self.page.attach_workers()
        return self.requests + self.page.requests_after_load()

    def save(self, expression):
        if self.started == 10:
            self.reopen()
        self.started += 1
        try:
            name, guid = self.page.download(expression, timeout=20)
        except cdp.ProtocolError:
            print(self.page.evaluate("document.getElementById('zip').outerHTML + document.getElementById('status').outerHTML"))
            for s, m, p in self.page.b.events:
                if m in ("Runtime.consoleAPICalled", "Runtime.exceptionThrown"):
                    print(m, json.dumps(p)[:600])
            raise
        return name, open(os.path.join(self.downloads, guid), "rb").read()

    def feed(self, fixtures, name, expect_status, save_members=False, charsets=("cp437",)):
        path = fixtures.path(name)
        label = f"{self.where} {name}"
        status = self.choose(path)
        check(status["status"] == expect_status, f"{label}: status {status} (expected {expect_status})")
        self.shot(name.replace(".", "-"))
        if expect_status == "error":
            check(self.rows() == [], f"{label}: rows for a file with no archive")
            opened = self.native.test(path, None)
            check(opened["status"] == "error" and opened["error"] in status["text"],
                  f"{label}: the status {status['text']!r}, tolvane: {opened.get('error')!r}")
            return
        offsets = self.native.offsets(path)
        expected = [self.native.test(path, o) for o in offsets]
        if not check(all("entries" in a for a in expected), f"{label}: tolvane cannot open it: {expected}"):
            return
        rows = self.rows()
        entries = [(ai, e) for ai, a in enumerate(expected) for e in a["entries"]]
        check(len(rows) == len(entries), f"{label}: {len(rows)} rows, {len(entries)} entries")
        listed = [n for o in offsets for n in self.native.listed_names(path, o, "cp437")]
        damaged = [a for a in expected if a["status"] != "ok"]
        for row, (ai, e), name_listed in zip(rows, entries, listed):
            c = row["cells"]
            # An entry of an invalid code has a kind of its own and no method.
            want = [name_listed, str(e["expanded_length"]), str(e["stored_length"]), e["time"], e["kind"], e["method"] or ""]
            check(c[:6] == want, f"{label}: row {c[:6]} (expected {want})")
            check(row["result"] == e["result"], f"{label}: {e['name']}: result {row['result']} ({e['result']})")
            if e["result"] != "ok":
                check(shown(e["error"]) in c[6], f"{label}: {e['name']}: reason {c[6]!r} lacks {e['error']!r}")
            # A name cell holds text alone: no element from a name, however it reads.
            check(row["elements"] == 8 + 1, f"{label}: {row['elements']} elements in the row of {e['name']!r}")
        for a in damaged:
            if "error" in a:
                check(shown(a["error"]) in status["text"], f"{label}: the status {status['text']!r} lacks {a['error']!r}")
        # Each archive's line: whole with its members and trailer in tolvane
        # test's words, or damaged with the archive's own reason.
        lines = json.loads(self.page.evaluate("JSON.stringify([...document.querySelectorAll('#archives li')]"
                                              ".map(li => li.textContent))"))
        check(len(lines) == len(expected), f"{label}: {len(lines)} archives shown, {len(expected)} found")
        for line, a, o in zip(lines, expected, offsets):
            check(f"archive at {a['offset']}, end {a['end']}" in line, f"{label}: the archive's line {line!r} ({a['offset']}, {a['end']})")
            if a["status"] == "ok":
                words = self.native.summary(path, o)
                check(words is not None and line.endswith(words), f"{label}: the archive's line {line!r} (tolvane: {words!r})")
            else:
                check("damaged" in line and shown(a.get("error", "")) in line, f"{label}: the archive's line {line!r} ({a})")
        for cs in charsets[1:]:
            self.page.evaluate(f"(s => {{ s.value = '{cs}'; s.dispatchEvent(new Event('change')); }})"
                               "(document.getElementById('charset'))")
            names = [r["cells"][0] for r in self.rows()]
            if cs == "raw":
                want = [shown(e["name"]) for a in [self.native.test(path, o, "raw") for o in offsets] for e in a["entries"]]
            else:
                want = [n for o in offsets for n in self.native.listed_names(path, o, cs)]
            check(names == want, f"{label}: names in {cs}: {names} (expected {want})")
            if cs == "cp866":
                self.shot(name.replace(".", "-") + "-cp866")
        if charsets[1:]:
            self.page.evaluate("(s => { s.value = 'cp437'; s.dispatchEvent(new Event('change')); })"
                               "(document.getElementById('charset'))")
        if save_members and len(rows) == len(entries):
            self.check_saves(fixtures, path, name, offsets, expected, rows)

    def check_saves(self, fixtures, path, name, offsets, expected, rows):
        label = f"{self.where} {name}"
        # A file with several archives: each archive's members in a folder of the zip.
        files = {}
        for i, o in enumerate(offsets):
            folder = f"archive-{i + 1}/" if len(offsets) > 1 else ""
            for p, b in self.native.extract(path, o, os.path.join(self.work, f"x-{self.where}-{name}-{i}")).items():
                files[folder + p] = b
        entries = [(ai, e) for ai, a in enumerate(expected) for e in a["entries"]]
        seen = set()
        for i, (row, (ai, e)) in enumerate(zip(rows, entries)):
            if e["kind"] != "file" or e["result"] != "ok":
                continue
            got_name, data = self.save(f"document.querySelectorAll('#entries tbody tr a[download]')[{i}]")
            check(got_name == row["download"], f"{label}: saved as {got_name!r}, the link says {row['download']!r}")
            # Where tolvane extract writes the member, its bytes must be the same.
            folder = f"archive-{ai + 1}/" if len(offsets) > 1 else ""
            candidates = [p for p in files if p.startswith(folder) and p.replace(os.sep, "/").split("/")[-1] == got_name]
            first = (ai, e["name"]) not in seen
            seen.add((ai, e["name"]))
            if candidates and first:
                check(any(files[p] == data for p in candidates), f"{label}: {e['name']!r}: saved bytes differ")
            else:
                check(len(data) == e["expanded_length"], f"{label}: {e['name']!r}: {len(data)} bytes saved")
        zip_name, data = self.save("document.getElementById('zip')")
        check(zip_name.endswith(".zip"), f"{label}: the zip is saved as {zip_name!r}")
        z = zipfile.ZipFile(io.BytesIO(data))
        check(z.testzip() is None, f"{label}: the zip fails its own test")
        got = {i.filename: z.read(i) for i in z.infolist()}
        want = {p.replace(os.sep, "/"): b for p, b in files.items()}
        check(got == want, f"{label}: the zip holds {sorted(got)} (tolvane extract: {sorted(want)})")
        for info in z.infolist():
            e = next((e for _, e in entries if e["name"].replace("\\", "/").endswith(info.filename.split("/")[-1])), None)
            if e:
                t = e["time"]
                want_time = (int(t[0:4]), int(t[5:7]), int(t[8:10]), int(t[11:13]), int(t[14:16]), int(t[17:19]) // 2 * 2)
                check(info.date_time == want_time, f"{label}: {info.filename}: time {info.date_time}, {want_time}")


def serve(directory):
    """A static server on 127.0.0.1 for the page, and the paths it was asked for."""
    asked = []

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            asked.append(self.path)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=directory))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, asked


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--bin", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--page")
    p.add_argument("--require", action="store_true")
    args = p.parse_args()
    args.bin, args.source = os.path.abspath(args.bin), os.path.abspath(args.source)
    required = args.require or os.environ.get("CI", "") not in ("", "0", "false")
    missing = [t for t in ("emcc", "node", "npm") if not args.page and shutil.which(t) is None]
    if cdp.find_chromium() is None:
        missing.append("chromium")
    if missing:
        print(f"web test: {', '.join(missing)} missing (scripts/install-deps.sh web)")
        return 1 if required else SKIP

    os.makedirs(args.out, exist_ok=True)
    page_dir = args.page
    if not page_dir:
        page_dir = os.path.join(args.out, "page")
        r = run([os.path.join(args.source, "scripts", "build-web.sh"), page_dir])
        if r.returncode != 0:
            print(r.stdout.decode(), r.stderr.decode())
            return 1
    shots = os.path.join(args.out, "screenshots")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)

    work = tempfile.mkdtemp(prefix="tolvane-web-")
    try:
        fixtures = Fixtures(os.path.join(work, "files"), args.bin, os.path.join(args.source, "tests", "tolvane", "mkarchive.py"))
        os.makedirs(fixtures.d)
        fixtures.make()
        native = Native(args.bin)
        server, asked = serve(page_dir)
        env = dict(os.environ, TZ="UTC")
        with cdp.Browser(os.path.join(work, "profile"), env=env) as browser:
            for where, url in [("file", "file://" + os.path.abspath(os.path.join(page_dir, "index.html"))),
                               ("http", f"http://127.0.0.1:{server.server_address[1]}/index.html")]:
                cases = [("plain.tol", "ok", True, ()),
                         ("concatenated.tol", "ok", where == "file", ()),
                         ("setup.exe", "ok", where == "file", ()),
                         ("mismatch.tol", "damaged", False, ()),
                         ("cut.tol", "damaged", False, ()),
                         ("invalid.tol", "damaged", False, ()),
                         ("bare.tol", "ok", False, ()),
                         ("renamed.tol", "damaged", False, ()),
                         ("short.tol", "damaged", False, ()),
                         ("long.tol", "damaged", False, ()),
                         ("display-first.tol", "damaged", False, ()),
                         ("compressed-inner.tol", "ok", where == "file", ()),
                         ("long-name.tol", "damaged", False, ()),
                         ("inside.tol", "ok", False, ()),
                         ("trailing.tol", "ok", False, ()),
                         ("two.tol", "ok", where == "file", ()),
                         ("hostile.tol", "ok", True, ("cp850", "cp866", "koi8-r", "cp1252", "iso-8859-1", "raw")),
                         ("image.bin", "ok", where == "file", ()),
                         ("not-an-archive.bin", "error", False, ()),
                         # Chosen while the large one is being tested: the page shows this one alone.
                         ("hostile.tol", "ok", False, (), "large.tol")]
                for i, (name, status, saves, charsets, *before) in enumerate(cases):
                    # A tab of its own for each file: Chromium lets one tab start only so
                    # many downloads that a script asked for.
                    r = Run(browser, url, where, native, work, shots, i, asked)
                    if i == 0:
                        r.shot("empty")
                    for b in before:
                        r.page.set_file(fixtures.path(b))
                    r.feed(fixtures, name, status, save_members=saves, charsets=("cp437",) + charsets)
                    requests = [u for u in r.requests_after_load() if not u.startswith(("blob:", "data:"))]
                    check(requests == [], f"{where} {name}: requests after load: {requests}")
                    if where == "http":
                        later = r.asked_later + asked[r.asked_at_load:]
                        check(later == [], f"http {name}: the server was asked for {later} after load")
                    r.page.close()
                # A file dropped on the page rather than chosen.
                r = Run(browser, url, where, native, work, shots, len(cases), asked)
                r.page.drop_file(fixtures.path("setup.exe"), "document.getElementById('drop')")
                status = json.loads(r.page.wait_for(STATUS, timeout=60))
                rows = [row["cells"][0] for row in r.rows()]
                want = [e["name"] for e in native.test(fixtures.path("setup.exe"), None)["entries"]]
                check(status["status"] == "ok" and rows == want, f"{where}: dropped setup.exe: {status}, {rows}")
                r.page.close()
            dialogs = [m for s, m, p in browser.events if m == "Page.javascriptDialogOpening"]
            check(dialogs == [], "a dialog opened: a name ran as script")
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"screenshots in {shots}")
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
