# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""The tolvane module over the built library, checked against what tolpack
packed and what tolex and tolist make of the same archives.

Run by CTest with TOLVANE_LIBRARY naming the built libtolvane.so.1 and
TOLPACK, TOLEX, TOLIST and TOLVANE_HEADER the programs and the header."""

import ctypes
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import tolvane

TOLPACK = os.environ["TOLPACK"]
TOLEX = os.environ["TOLEX"]
TOLIST = os.environ["TOLIST"]

STAMPS = {"readme.txt": 733741507, "noise.bin": 1000000000, "empty.dat": 86400, "welcome.txt": 946684800}


def text_lines(count):
    return b"".join(b"line %d of a text that packs well\n" % n for n in range(count))


def noise(size, seed):
    state, out = seed, bytearray()
    for _ in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(state >> 16 & 0xFF)
    return bytes(out)


CONTENTS = {
    "readme.txt": text_lines(400),
    "noise.bin": noise(3000, 7),
    "empty.dat": b"",
    "welcome.txt": b"Welcome.\nThis text is shown, not written.\n",
}


def run(program, *args, cwd=None):
    return subprocess.run([program, *args], cwd=cwd, capture_output=True, env={**os.environ, "TZ": "UTC"},
                          check=False)


def crlf(data):
    return data.replace(b"\n", b"\r\n")


class Scratch:
    """A fresh directory with the member files, removed afterwards."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tolvane-python-")
        for name, data in CONTENTS.items():
            path = os.path.join(self.path, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (STAMPS[name], STAMPS[name]))

    def pack(self, name, options, members=("readme.txt", "noise.bin", "empty.dat")):
        archive = os.path.join(self.path, name)
        packed = run(TOLPACK, *options, archive, *[os.path.join(self.path, m) for m in members])
        if packed.returncode != 0:
            raise AssertionError(packed.stderr.decode())
        with open(archive, "rb") as f:
            return archive, f.read()

    def fresh(self, name):
        path = os.path.join(self.path, name)
        os.mkdir(path)
        return path

    def remove(self):
        shutil.rmtree(self.path)


class ForwardOnly(io.RawIOBase):
    """A pipe's worth of a file object: it reads, in small pieces, and
    cannot seek."""

    def __init__(self, data):
        super().__init__()
        self.data, self.at = data, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        piece = self.data[self.at:self.at + min(len(buffer), 1000)]
        buffer[:len(piece)] = piece
        self.at += len(piece)
        return len(piece)


# (label, tolpack options, the format the library sees, members in order)
KINDS = [
    ("plain", [], tolvane.Format.PLAIN, ["readme.txt", "noise.bin", "empty.dat"]),
    ("stored", ["-s"], tolvane.Format.PLAIN, ["readme.txt", "noise.bin", "empty.dat"]),
    ("display", ["-d", "welcome.txt"], tolvane.Format.PLAIN, ["welcome.txt", "readme.txt", "noise.bin", "empty.dat"]),
    ("concatenated", ["-C"], tolvane.Format.CONCATENATED, ["readme.txt", "noise.bin", "empty.dat"]),
    ("self-extracting", ["-x"], tolvane.Format.SELF_EXTRACTING, ["readme.txt", "noise.bin", "empty.dat"]),
]


def pack_kind(scratch, label, options):
    options = [os.path.join(scratch.path, o) if o.endswith(".txt") else o for o in options]
    return scratch.pack(label + ".tol", options)


def tolist_line(entry):
    """The member line tolist prints, from what the library says of the entry."""
    kind = {b"L": "(compressed)", b"D": "(display)   ", b"d": "(display)   "}.get(entry.code, " " * 12)
    when = time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(entry.time_stamp))
    return "%-14s %7d bytes %s %s" % (entry.name_bytes.decode("latin-1"), entry.stored_length, kind, when)


class ArchiveKinds(unittest.TestCase):
    """Every kind of archive, opened from a path, from bytes and from a file
    object, gives the members tolpack packed, as tolist lists them and tolex
    writes them."""

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.remove)

    def sources(self, path, data, archive_format):
        yield "path", path
        yield "bytes", data
        yield "bytearray", bytearray(data)
        yield "memoryview", memoryview(b"--" + data)[2:]
        yield "file", io.BytesIO(data)
        # read forward, an archive is looked for after a stub in the first
        # 64 KiB only, which a sanitizer build's stub outgrows
        stub = os.path.getsize(os.path.join(os.path.dirname(TOLPACK), "tolsfx"))
        if archive_format != tolvane.Format.SELF_EXTRACTING or stub + 14 <= 64 * 1024:
            yield "forward-only file", ForwardOnly(data)

    def test_entries_and_bytes_match_what_was_packed(self):
        for label, options, archive_format, members in KINDS:
            path, data = pack_kind(self.scratch, label, options)
            for source_label, source in self.sources(path, data, archive_format):
                with self.subTest(kind=label, source=source_label), tolvane.open(source) as archive:
                    info = archive.info
                    self.assertEqual(info.format, archive_format)
                    if archive_format == tolvane.Format.SELF_EXTRACTING:
                        # tolpack -x puts the stub beside it first
                        self.assertEqual(info.offset, os.path.getsize(os.path.join(os.path.dirname(TOLPACK), "tolsfx")))
                    else:
                        self.assertEqual(info.offset, 0)
                    # entries follow the archive header and each other back to back
                    header = (0 if archive_format == tolvane.Format.CONCATENATED else info.offset) + 14
                    seen = []
                    for entry in archive:
                        self.assertEqual(entry.header_offset, header)
                        header = entry.data_offset + entry.stored_length
                        name = entry.name
                        self.assertEqual(entry.name_bytes, name.encode())
                        seen.append(name)
                        self.assertEqual(entry.time_stamp, STAMPS[name])
                        self.assertEqual(entry.kind,
                                         tolvane.Kind.DISPLAY if name == "welcome.txt" else tolvane.Kind.FILE)
                        self.assertEqual(entry.data_offset - entry.header_offset, 8 + len(entry.name_bytes) + 2)
                        if entry.method == tolvane.Method.STORED:
                            self.assertEqual(entry.stored_length, len(CONTENTS[name]))
                        self.assertEqual(entry.read(), CONTENTS[name])
                    self.assertEqual(seen, members)

    def test_a_member_can_be_left_unread_or_read_in_part(self):
        _, data = pack_kind(self.scratch, "plain", [])
        with tolvane.open(data) as archive:
            first, second = next(archive), next(archive)
            self.assertEqual(second.read(), CONTENTS["noise.bin"])
            self.assertEqual(first.name, "readme.txt")
        with tolvane.open(data) as archive:
            readme = next(archive)
            with readme.stream() as stream:
                self.assertEqual(stream.read(5), CONTENTS["readme.txt"][:5])
            self.assertEqual(readme.read(), CONTENTS["readme.txt"][5:])
            self.assertEqual(next(archive).read(), CONTENTS["noise.bin"])

    def test_streams_give_the_same_bytes_in_pieces_of_any_size(self):
        for label, options, _, members in KINDS:
            _, data = pack_kind(self.scratch, label, options)
            for piece in (1, 7, 4096, 1 << 20):
                with self.subTest(kind=label, piece=piece), tolvane.open(data) as archive:
                    for entry, name in zip(archive, members):
                        with entry.stream() as stream:
                            chunks = iter(lambda: stream.read(piece), b"")
                            self.assertEqual(b"".join(chunks), CONTENTS[name])

    def test_listing_matches_tolist(self):
        for label, options, archive_format, _ in KINDS:
            if archive_format != tolvane.Format.PLAIN:
                continue  # tolist lists no inner archive and no stub
            path, _ = pack_kind(self.scratch, label, options)
            with self.subTest(kind=label), tolvane.open(path) as archive:
                listed = run(TOLIST, path)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                lines = listed.stdout.decode("latin-1").split("\r\n")
                self.assertEqual(lines[1:-1], [tolist_line(entry) for entry in archive])

    def test_bytes_match_what_tolex_writes(self):
        for label, options, archive_format, _ in KINDS:
            for text_mode in (False, True):
                path, _ = pack_kind(self.scratch, label, options)
                where = self.scratch.fresh(f"{label}-{text_mode}")
                if archive_format == tolvane.Format.SELF_EXTRACTING:
                    if text_mode:
                        continue  # the stub has no text mode
                    extracted = run(path, cwd=where)
                else:
                    extracted = run(TOLEX, *(["-u"] if text_mode else []), path, cwd=where)
                self.assertEqual(extracted.returncode, 0, extracted.stderr)
                with self.subTest(kind=label, text_mode=text_mode), tolvane.open(path, text_mode=text_mode) as archive:
                    for entry in archive:
                        data = entry.read()
                        if entry.kind == tolvane.Kind.DISPLAY:
                            self.assertTrue(extracted.stdout.endswith(crlf(data)), extracted.stdout)
                        else:
                            with open(os.path.join(where, entry.name), "rb") as f:
                                self.assertEqual(data, f.read())


def entry_header(stamp, length, name, code):
    return struct.pack("<ii", stamp, length) + name + b"\n" + code


def archive_bytes(entries, kind=b"P"):
    body = b"".join(entry_header(*header) + data for header, data in entries)
    return b"Tolvane10" + struct.pack("<i", 14 + len(body)) + kind + body


def split_entries(data):
    """The entries of a plain archive as ((stamp, length, name, code), data) pairs."""
    entries, at = [], 14
    (end,) = struct.unpack_from("<i", data, 9)
    while at < end:
        stamp, length = struct.unpack_from("<ii", data, at)
        name_end = data.index(b"\n", at + 8)
        name, code = data[at + 8:name_end], data[name_end + 1:name_end + 2]
        start = name_end + 2
        entries.append(((stamp, length, name, code), data[start:start + length]))
        at = start + length
    return entries


class Failures(unittest.TestCase):
    """Damage and misuse raise tolvane.Error with a status and the words
    tolex uses for the same archive."""

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.remove)
        self.path, self.data = pack_kind(self.scratch, "plain", [])
        self.entries = split_entries(self.data)
        self.assertEqual(self.entries[0][0][3], b"L", "readme.txt should be compressed")

    def write(self, name, data):
        path = os.path.join(self.scratch.path, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read_all(self, source, **options):
        with tolvane.open(source, **options) as archive:
            return [(entry.name, entry.read()) for entry in archive]

    def test_damage_gives_the_status_tolex_reports(self):
        """A damaged archive is DAMAGED where tolex says the archive is
        damaged; a code stream that cannot be expanded is BAD_DATA with the
        very words tolex prints."""
        (stamp, length, name, code), compressed = self.entries[0]
        cut = length // 2
        first_data = 14 + 8 + len(name) + 2
        cases = [
            # an archive that ends inside a member's data
            ("truncated", self.data[:first_data + cut], tolvane.Status.DAMAGED),
            # a code stream that stops before its end code
            ("premature-end", archive_bytes([((stamp, cut, name, code), compressed[:cut])]), tolvane.Status.BAD_DATA),
            # a negative stored length
            ("negative-length", archive_bytes([((stamp, -5, name, b"N"), b"")]) + b"\0" * 64, tolvane.Status.DAMAGED),
        ]
        for label, data, status in cases:
            with self.subTest(label):
                with self.assertRaises(tolvane.Error) as caught:
                    self.read_all(data)
                self.assertEqual(caught.exception.status, status)
                self.assertTrue(caught.exception.message)
                path = self.write(label + ".tol", data)
                extracted = run(TOLEX, path, cwd=self.scratch.fresh(label))
                self.assertEqual(extracted.returncode, 1)
                said = extracted.stderr.decode("latin-1")
                if status == tolvane.Status.DAMAGED:
                    self.assertIn(f"Archive {path} is damaged\n", said)
                else:
                    self.assertIn(caught.exception.message + "\n", said)

    def test_what_was_good_before_a_failure_is_kept(self):
        (stamp, length, name, code), compressed = self.entries[0]
        cut = length // 2
        with tolvane.open(archive_bytes([((stamp, cut, name, code), compressed[:cut])])) as archive:
            with self.assertRaises(tolvane.Error) as caught:
                next(archive).read()
        self.assertTrue(CONTENTS["readme.txt"].startswith(caught.exception.partial))

    def test_not_an_archive(self):
        for label, data in [("empty", b""), ("text", b"just some text, no archive at all"),
                            ("short header", b"Tolvane10\x20\0")]:
            with self.subTest(label), self.assertRaises(tolvane.Error) as caught:
                tolvane.open(data)
            self.assertEqual(caught.exception.status, tolvane.Status.NOT_ARCHIVE)

    def test_limits_stop_a_member_at_the_cap(self):
        for options in ({"member_limit": 100}, {"total_limit": len(CONTENTS["readme.txt"]) + 10}):
            with self.subTest(**options), tolvane.open(self.data, **options) as archive:
                with self.assertRaises(tolvane.Error) as caught:
                    for entry in archive:
                        entry.read()
                self.assertEqual(caught.exception.status, tolvane.Status.LIMIT)
                self.assertLessEqual(len(caught.exception.partial), 100)

    def test_an_entry_is_read_only_while_it_is_the_current_one(self):
        archive = tolvane.open(self.data)
        first = next(archive)
        next(archive)
        with self.assertRaises(tolvane.Error) as caught:
            first.read()
        self.assertEqual(caught.exception.status, tolvane.Status.MISUSE)
        stream = next(archive).stream()
        archive.close()
        with self.assertRaises(tolvane.Error) as caught:
            stream.read()
        self.assertEqual(caught.exception.status, tolvane.Status.MISUSE)
        self.assertEqual(list(archive), [])

    def test_a_failing_file_object_is_the_cause_of_the_error(self):
        class Failing(io.RawIOBase):
            def readable(self):
                return True

            def readinto(self, buffer):
                raise OSError("the disk went away")

        with self.assertRaises(tolvane.Error) as caught:
            tolvane.open(Failing())
        self.assertEqual(caught.exception.status, tolvane.Status.IO)
        self.assertIsInstance(caught.exception.__cause__, OSError)

    def test_a_path_that_cannot_be_opened(self):
        with self.assertRaises(tolvane.Error) as caught:
            tolvane.open(os.path.join(self.scratch.path, "missing.tol"))
        self.assertEqual(caught.exception.status, tolvane.Status.IO)
        self.assertIsInstance(caught.exception.__cause__, FileNotFoundError)

    def test_other_sources_are_refused(self):
        with self.assertRaises(TypeError):
            tolvane.open(42)


def with_trailer(data, reading_limit, crcs):
    """The archive cut at its reading limit, then an integrity trailer of these CRCs."""
    listed = b"".join(struct.pack("<I", crc) for crc in crcs) + struct.pack("<I", len(crcs))
    return data[:reading_limit] + listed + struct.pack("<I", zlib.crc32(listed)) + b"TolvCRC1"


class Checksums(unittest.TestCase):
    """The integrity trailer's CRC-32s: given with each entry, and with
    verify on, compared with what each member gives."""

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.remove)
        _, data = pack_kind(self.scratch, "plain", [])
        with tolvane.open(data) as archive:
            limit = archive.info.reading_limit
        self.names = ["readme.txt", "noise.bin", "empty.dat"]
        self.crcs = [zlib.crc32(CONTENTS[name]) for name in self.names]
        self.sound = with_trailer(data, limit, self.crcs)
        self.wrong = with_trailer(data, limit, [self.crcs[0], self.crcs[1] ^ 1, self.crcs[2]])

    def test_each_entry_carries_its_checksum(self):
        with tolvane.open(self.sound, verify=True) as archive:
            self.assertTrue(archive.info.has_checksums)
            self.assertEqual(archive.info.checksum_count, 3)
            for entry, crc, name in zip(archive, self.crcs, self.names):
                self.assertEqual(entry.checksum, crc)
                self.assertEqual(entry.read(), CONTENTS[name])

    def test_verify_is_on_unless_turned_off_and_fails_the_member_whose_bytes_differ(self):
        for verify in (False, True, None):
            options = {} if verify is None else {"verify": verify}
            verify = verify is not False
            with self.subTest(**options), tolvane.open(self.wrong, **options) as archive:
                first, second = next(archive), None
                self.assertEqual(first.read(), CONTENTS["readme.txt"])
                second = next(archive)
                if not verify:
                    self.assertEqual(second.read(), CONTENTS["noise.bin"])
                    continue
                with self.assertRaises(tolvane.Error) as caught:
                    second.read()
                self.assertEqual(caught.exception.status, tolvane.Status.CHECKSUM)
                self.assertEqual(next(archive).read(), b"")

    def test_an_archive_without_a_trailer_has_no_checksums(self):
        _, data = pack_kind(self.scratch, "stored", ["-s"])
        with tolvane.open(data) as archive:
            limit = archive.info.reading_limit
        with tolvane.open(data[:limit], verify=True) as archive:
            self.assertFalse(archive.info.has_checksums)
            self.assertEqual([entry.checksum for entry in archive], [None, None, None])


class Functions(unittest.TestCase):
    def test_crc32_is_that_of_zlib(self):
        # past 64 bytes whole 16-byte blocks are folded (by 512-bit lanes past
        # 256 where the processor has them), the rest by tables
        block = noise(20000, 3)
        for size in (0, 1, 15, 63, 64, 65, 79, 80, 127, 128, 255, 256, 257, 271, 319, 320, 511, 512, 1000, 1040,
                     4099, 19937):
            for start in (0, 1, 7):
                data = block[start:start + size]
                with self.subTest(size=size, start=start):
                    self.assertEqual(tolvane.crc32(data), zlib.crc32(data))
                    self.assertEqual(tolvane.crc32(data[size // 2:], tolvane.crc32(data[:size // 2])),
                                     zlib.crc32(data))

    def test_locate_finds_archives_inside_other_bytes(self):
        scratch = Scratch()
        self.addCleanup(scratch.remove)
        _, first = pack_kind(scratch, "plain", [])
        _, second = pack_kind(scratch, "stored", ["-s"])
        junk = noise(777, 5)
        blob = junk + first + junk + second + junk
        found = list(tolvane.locate(blob))
        self.assertEqual([extent.offset for extent in found], [len(junk), 2 * len(junk) + len(first)])
        for extent in found:
            with tolvane.open(blob[extent.offset:extent.end]) as archive:
                # the extent takes in the integrity trailer tolpack writes after
                # the archive: 8 bytes for each of its 3 members and 20
                self.assertEqual(extent.end - extent.offset, archive.info.end_offset + 8 * 3 + 20)
                self.assertEqual([entry.name for entry in archive], ["readme.txt", "noise.bin", "empty.dat"])

    def test_version_is_the_headers(self):
        with open(os.environ["TOLVANE_HEADER"], encoding="ascii") as header:
            declared = re.search(r'#define TOLVANE_VERSION_STRING "([^"]+)"', header.read()).group(1)
        self.assertEqual(tolvane.version(), declared)

    def test_readers_on_two_threads_at_once(self):
        scratch = Scratch()
        self.addCleanup(scratch.remove)
        archives = [pack_kind(scratch, label, options)[1] for label, options, _, _ in KINDS[:2]]
        results = [None, None]

        def read(number):
            out = []
            for _ in range(20):
                with tolvane.open(archives[number]) as archive:
                    out.append([entry.read() for entry in archive])
            results[number] = out

        threads = [threading.Thread(target=read, args=(n,)) for n in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        expected = [CONTENTS["readme.txt"], CONTENTS["noise.bin"], CONTENTS["empty.dat"]]
        self.assertEqual(results, [[expected] * 20, [expected] * 20])

    def test_structures_have_the_layout_the_header_gives_them(self):
        compiler = os.environ.get("CC")
        if not compiler:
            self.skipTest("no C compiler to ask")
        structures = {"tolvane_entry": tolvane._Entry, "tolvane_archive_info": tolvane._ArchiveInfo,
                      "tolvane_extent": tolvane._Extent, "tolvane_io": tolvane._Io}
        program = ["#include <stddef.h>", "#include <stdio.h>", "#include <tolvane.h>", "int main(void) {"]
        expected = []
        for name, structure in structures.items():
            program.append(f'printf("{name} %zu\\n", sizeof({name}));')
            expected.append(f"{name} {ctypes.sizeof(structure)}")
            for field, *_ in structure._fields_:
                program.append(f'printf("{name}.{field} %zu\\n", offsetof({name}, {field}));')
                expected.append(f"{name}.{field} {getattr(structure, field).offset}")
        program += ["return 0;", "}"]
        with tempfile.TemporaryDirectory() as where:
            source, binary = os.path.join(where, "layout.c"), os.path.join(where, "layout")
            with open(source, "w", encoding="ascii") as f:
                f.write("\n".join(program) + "\n")
            header = os.path.dirname(os.environ["TOLVANE_HEADER"])
            built = subprocess.run([compiler, "-std=c99", "-I", header, source, "-o", binary], capture_output=True,
                                   check=False)
            self.assertEqual(built.returncode, 0, built.stderr)
            printed = subprocess.run([binary], capture_output=True, check=True).stdout.decode().splitlines()
        self.assertEqual(printed, expected)

    def test_a_library_that_cannot_be_loaded_fails_the_import(self):
        loaded = subprocess.run([sys.executable, "-c", "import tolvane"], capture_output=True, check=False,
                                env={**os.environ, "TOLVANE_LIBRARY": "/nonexistent/libtolvane.so.1"})
        self.assertNotEqual(loaded.returncode, 0)
        self.assertIn(b"/nonexistent/libtolvane.so.1", loaded.stderr)


class Names(unittest.TestCase):
    """Names are text decoded from the code page, as tolvane list shows
    them; name_bytes keeps what is stored."""

    @staticmethod
    def every_high_byte():
        """An archive whose names hold every byte from 0x20 to 0xFF but the
        path separators, 48 to a name."""
        octets = bytes(b for b in range(0x20, 0x100) if b not in b"/\\:")
        names = [b"N" + octets[i:i + 48] for i in range(0, len(octets), 48)]
        return archive_bytes([((0, 1, name, b"N"), b"x") for name in names]), names

    def test_names_are_what_tolvane_list_shows_for_each_code_page(self):
        data, names = self.every_high_byte()
        with tempfile.TemporaryDirectory() as where:
            path = os.path.join(where, "names.tol")
            with open(path, "wb") as f:
                f.write(data)
            for charset in ("cp437", "cp850", "latin1", "cp1252", None):
                with self.subTest(charset=charset):
                    listed = run(os.environ["TOLVANE"], "list", "--json",
                                 *([f"--charset={charset}"] if charset else []), path)
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    shown = [m["name"] for a in json.loads(listed.stdout)["archives"] for m in a["entries"]]
                    options = {"charset": charset} if charset else {}
                    with tolvane.open(path, **options) as archive:
                        entries = list(archive)
                    self.assertEqual([entry.name for entry in entries], shown)
                    self.assertEqual([entry.name_bytes for entry in entries], names)
                    # cp1252 has no character for 0x81: U+FFFD, as the command shows it
                    self.assertEqual(any("\ufffd" in name for name in shown), charset == "cp1252")

    def test_an_unknown_code_page_is_refused_before_anything_is_opened(self):
        with self.assertRaises(LookupError):
            tolvane.open(self.every_high_byte()[0], charset="nonesuch")


class Arguments(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.remove)
        self.path, self.data = pack_kind(self.scratch, "plain", [])

    def test_limits_and_offsets_that_do_not_fit_are_value_errors(self):
        for options in ({"member_limit": 1 << 64}, {"total_limit": 1 << 64}, {"member_limit": -1},
                        {"offset": -1}, {"offset": 1 << 63}):
            with self.subTest(**options), self.assertRaises(ValueError):
                tolvane.open(self.data, **options)
        with tolvane.open(self.data, member_limit=(1 << 64) - 1, total_limit=(1 << 64) - 1) as archive:
            self.assertEqual([entry.read() for entry in archive],
                             [CONTENTS[name] for name in ("readme.txt", "noise.bin", "empty.dat")])

    def test_a_closed_stream_raises_value_error_as_io_does(self):
        with tolvane.open(self.data) as archive:
            stream = next(archive).stream()
            self.assertEqual(stream.read(3), CONTENTS["readme.txt"][:3])
            stream.close()
            for call in (stream.read, stream.readable, lambda: stream.readinto(bytearray(4)), stream.readall):
                with self.assertRaises(ValueError):
                    call()

    def test_failed_opens_leave_no_descriptor_behind(self):
        not_archive = os.path.join(self.scratch.path, "noise.bin")
        before = len(os.listdir("/proc/self/fd"))
        for _ in range(50):
            with self.assertRaises(tolvane.Error):
                tolvane.open(not_archive)
            with self.assertRaises(ValueError):
                tolvane.open(self.path, member_limit=-1)
        self.assertEqual(len(os.listdir("/proc/self/fd")), before)


class Reading(unittest.TestCase):
    """read() and readinto() take the reader's blocks as they come; what one
    leaves of a block, the next call, or info in between, still gives."""

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.remove)
        _, self.data = pack_kind(self.scratch, "plain", [])
        self.readme = CONTENTS["readme.txt"]

    def test_reads_of_every_size_mixed_with_info_give_the_member_once(self):
        for first in (1, 100, len(self.readme) - 1, len(self.readme), len(self.readme) + 1):
            with self.subTest(first=first), tolvane.open(self.data, text_mode=False) as archive:
                entry = next(archive)
                stream = entry.stream()
                head = stream.read(first)
                buffer = bytearray(17)
                got = stream.readinto(buffer)
                _ = archive.info  # a call of the reader's between two reads
                rest = entry.read()
                self.assertEqual(head + bytes(buffer[:got]) + rest, self.readme)
                self.assertIsInstance(rest, bytes)

    def test_a_large_member_reads_whole_in_text_mode_too(self):
        big = text_lines(200000)  # about 7 MB, past the first guess of its size
        path = os.path.join(self.scratch.path, "big.txt")
        with open(path, "wb") as f:
            f.write(big)
        archive_path = os.path.join(self.scratch.path, "big.tol")
        packed = run(TOLPACK, archive_path, path)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        for text_mode, expected in ((False, big), (True, crlf(big))):
            with self.subTest(text_mode=text_mode), tolvane.open(archive_path, text_mode=text_mode) as archive:
                self.assertEqual(next(archive).read(), expected)

    def test_the_bytes_before_damage_are_in_partial_for_read_and_streams_alike(self):
        (stamp, length, name, code), compressed = split_entries(self.data)[0]
        cut = archive_bytes([((stamp, length // 2, name, code), compressed[:length // 2])])
        with tolvane.open(cut) as archive:
            with self.assertRaises(tolvane.Error) as caught:
                next(archive).read()
        partial = caught.exception.partial
        self.assertTrue(partial and self.readme.startswith(partial), len(partial))
        with tolvane.open(cut) as archive, next(archive).stream() as stream:
            got = b""
            with self.assertRaises(tolvane.Error):
                while True:
                    piece = stream.read(1000)
                    if not piece:
                        break
                    got += piece
        self.assertEqual(got, partial)

    def test_a_member_cut_by_the_end_of_the_file_keeps_what_its_codes_give(self):
        (stamp, length, name, code), compressed = split_entries(self.data)[0]
        first_data = 14 + 8 + len(name) + 2
        cut = self.data[:first_data + length // 2]
        for source in (cut, io.BytesIO(cut), ForwardOnly(cut)):
            with self.subTest(source=type(source).__name__), tolvane.open(source) as archive:
                with self.assertRaises(tolvane.Error) as caught:
                    next(archive).read()
                partial = caught.exception.partial
                self.assertGreater(len(partial), length // 2)
                self.assertTrue(self.readme.startswith(partial))

    def test_an_invalid_entry_code_is_its_own_kind_and_damaged_to_read(self):
        data = archive_bytes([((0, 3, b"ODD", b"Q"), b"abc"), ((0, 2, b"NEXT", b"N"), b"ok")])
        with tolvane.open(data) as archive:
            odd = next(archive)
            self.assertEqual((odd.kind, odd.code, odd.name), (tolvane.Kind.INVALID, b"Q", "ODD"))
            with self.assertRaises(tolvane.Error) as caught:
                odd.read()
            self.assertEqual(caught.exception.status, tolvane.Status.DAMAGED)

    def test_a_read_that_fails_while_the_trailer_is_looked_for_is_an_io_error(self):
        class FailsLate(io.RawIOBase):
            """A file whose reads fail after the first few."""

            def __init__(self, data, good):
                super().__init__()
                self.file, self.good = io.BytesIO(data), good

            def readable(self):
                return True

            def seekable(self):
                return True

            def seek(self, offset, whence=io.SEEK_SET):
                return self.file.seek(offset, whence)

            def readinto(self, buffer):
                self.good -= 1
                if self.good < 0:
                    raise OSError(5, "Input/output error")
                return self.file.readinto(buffer)

        whole = FailsLate(self.data, 1 << 30)
        with tolvane.open(whole) as archive:
            self.assertEqual([entry.read() for entry in archive],
                             [CONTENTS[name] for name in ("readme.txt", "noise.bin", "empty.dat")])
        reads = (1 << 30) - whole.good
        # every read of a whole pass fails in turn, the trailer's among them
        for good in range(reads):
            with self.subTest(good_reads=good):
                with self.assertRaises(tolvane.Error) as caught:
                    with tolvane.open(FailsLate(self.data, good)) as archive:
                        for entry in archive:
                            entry.read()
                self.assertEqual(caught.exception.status, tolvane.Status.IO)
                self.assertIsInstance(caught.exception.__cause__, OSError)


if __name__ == "__main__":
    unittest.main()
