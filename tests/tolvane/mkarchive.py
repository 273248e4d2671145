#!/usr/bin/env python3
# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""Writes archives that tolpack would refuse to write, for the tests.

  mkarchive OUT [--kind=K] [--end-offset=N] [--time=T] [--checksums] [CODE NAME DATA]...
  mkarchive --strip-trailer ARCHIVE...
  mkarchive --add-trailer ARCHIVE FILE...
  mkarchive --add-old-trailer ARCHIVE FILE...
  mkarchive --data-of ARCHIVE N

CODE is the entry code ('N' stored file, 'd' stored display member, or any
byte), NAME and DATA are given with Python's backslash escapes (\\x81, \\n);
DATA written @PATH is the contents of the file PATH. Members are stored as
given: DATA is the member data, so a compressed member ('L', 'D') takes a
code stream, which --data-of lifts out of an archive tolpack wrote: it
prints the data of member N (from 1) of ARCHIVE. A --time=T between members
dates the members after it. The end offset is that of the archive written
unless --end-offset says otherwise; --kind sets the archive kind byte
(default 'P'). --checksums appends the integrity trailer that tolpack
writes (doc/integrity-trailer.md): the CRC-32 of each member's data, their
count, the CRC-32 of those, and "TolvCRC1".
--strip-trailer cuts an archive (plain or concatenated, at offset 0) at its
end offset; --add-trailer does that and appends the trailer tolpack writes
now ("TolvCRC2"): the CRC-32s of the FILEs, the members' contents in archive
order, then those of the entry headers and the end offset. Of a
concatenated archive it covers the inner archive's entries, which must then
be stored. --add-old-trailer appends the contents-only trailer that earlier
versions of tolpack wrote, as --checksums does.
"""
import struct
import sys
import zlib


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1")


def member_data(text):
    if text.startswith("@"):
        with open(text[1:], "rb") as f:
            return f.read()
    return unescape(text)


def members_of(data):
    """The (name, code, data) of each member of a plain archive at offset 0."""
    at, end, found = 14, archive_end(data), []
    while at < end:
        _, length = struct.unpack_from("<ii", data, at)
        name_end = data.index(b"\n", at + 8)
        code = data[name_end + 1:name_end + 2]
        found.append((data[at + 8:name_end], code, data[name_end + 2:name_end + 2 + length]))
        at = name_end + 2 + length
    return found


def archive_end(data):
    """Where a plain or concatenated archive at offset 0 ends: its end offset."""
    return struct.unpack_from("<i", data, 9)[0]


def entry_headers(data, base=0):
    """The bytes of each entry header of the archive at `base`: time stamp to entry code."""
    at, end, found = base + 14, base + archive_end(data[base:]), []
    while at < end:
        _, length = struct.unpack_from("<ii", data, at)
        name_end = data.index(b"\n", at + 8)
        found.append(data[at:name_end + 2])
        at = name_end + 2 + length
    return found


def trailer(crcs):
    listed = b"".join(struct.pack("<I", c) for c in crcs) + struct.pack("<I", len(crcs))
    return listed + struct.pack("<I", zlib.crc32(listed)) + b"TolvCRC1"


def full_trailer(data, crcs):
    """The trailer that covers headers and the length too, for the archive `data` at offset 0."""
    headers = entry_headers(data)
    if data[13:14] == b"C":
        if not headers or headers[0][-1:] != b"N":
            sys.exit("mkarchive: --add-trailer takes a concatenated archive only with a stored inner archive")
        headers = entry_headers(data, 14 + len(headers[0]))
    listed = b"".join(struct.pack("<I", c) for c in crcs)
    listed += b"".join(struct.pack("<I", zlib.crc32(h)) for h in headers)
    listed += struct.pack("<iI", archive_end(data), len(crcs))
    return listed + struct.pack("<I", zlib.crc32(listed)) + b"TolvCRC2"


def main(argv):
    args = list(argv)
    if args and args[0] == "--strip-trailer":
        # Whatever follows the archive (tolpack's trailer) goes: the tests see
        # the same archive whether the packer writes one or not.
        for path in args[1:]:
            data = open(path, "rb").read()
            with open(path, "wb") as f:
                f.write(data[:archive_end(data)])
        return
    if args and args[0] in ("--add-trailer", "--add-old-trailer"):
        # A trailer for an archive packed elsewhere, from the files it holds.
        path, members = args[1], args[2:]
        data = open(path, "rb").read()
        with open(path, "wb") as f:
            archive = data[:archive_end(data)]
            crcs = [zlib.crc32(open(m, "rb").read()) for m in members]
            f.write(archive + (full_trailer(archive, crcs) if args[0] == "--add-trailer" else trailer(crcs)))
        return
    if args and args[0] == "--data-of":
        sys.stdout.buffer.write(members_of(open(args[1], "rb").read())[int(args[2]) - 1][2])
        return
    out = args.pop(0)
    kind, end_offset, time, checksums = b"P", None, 0x30000000, False
    while args and args[0].startswith("--"):
        option, _, value = args.pop(0).partition("=")
        if option == "--kind":
            kind = unescape(value)
        elif option == "--end-offset":
            end_offset = int(value, 0)
        elif option == "--time":
            time = int(value, 0)
        elif option == "--checksums":
            checksums = True
        else:
            sys.exit(f"mkarchive: unknown option {option}")
    body = b""
    crcs = []
    while args:
        if args[0].startswith("--time="):
            time = int(args.pop(0).partition("=")[2], 0)
            continue
        if len(args) < 3:
            sys.exit("mkarchive: entries come as CODE NAME DATA")
        code, name, data = unescape(args[0]), unescape(args[1]), member_data(args[2])
        del args[:3]
        body += struct.pack("<ii", time, len(data)) + name + b"\n" + code + data
        crcs.append(zlib.crc32(data))
    if end_offset is None:
        end_offset = 14 + len(body)
    with open(out, "wb") as f:
        f.write(b"Tolvane10" + struct.pack("<i", end_offset) + kind + body)
        if checksums:
            f.write(trailer(crcs))


if __name__ == "__main__":
    main(sys.argv[1:])
