# Copyright (c) 2026 the Tolvane developers. MIT licence.
"""Reading Tolvane archives through libtolvane.

    import tolvane

    with tolvane.open("setup.tol") as archive:
        for entry in archive:
            print(entry.name, entry.stored_length)   # name: text, from cp437
            data = entry.read()

tolvane.open() takes a path (str or os.PathLike), the archive's bytes
(bytes, bytearray, memoryview) or a binary file object, and gives an
archive whose entries come one after another, as they are stored: an entry
can be read only while it is the current one. A plain archive, a
concatenated one (whose entries are those of its inner archive) and a
self-extracting file are all read the same way. Each member read to its
end is checked against the archive's integrity trailer, where there is one
(verify=False turns that off). Names are text, decoded from the DOS code
page given as charset (cp437 unless told otherwise, as the tolvane command
does); name_bytes holds the bytes as stored. Every failure raises
tolvane.Error, whose status says what kind of failure it was.

Version 2 of the module: Entry.name was bytes in version 1 and is text now,
and verification is on by default.

The module loads libtolvane.so.1 with ctypes; the environment variable
TOLVANE_LIBRARY, when set, names the library file to load instead.
"""

import codecs
import ctypes
import ctypes.util
import enum
import io
import os
import sys
from typing import NamedTuple

__all__ = [
    "Archive", "Entry", "Error", "Extent", "Format", "Info", "Kind", "Method",
    "Status", "crc32", "locate", "open", "version",
]

__version__ = "2.0.0"


class Status(enum.IntEnum):
    """What a call of the library came to (tolvane_status)."""
    OK = 0
    END = 1
    NOT_ARCHIVE = -1
    DAMAGED = -2
    BAD_DATA = -3
    LIMIT = -4
    IO = -5
    NO_MEMORY = -6
    MISUSE = -7
    CHECKSUM = -8


class Kind(enum.IntEnum):
    FILE = 0
    DISPLAY = 1
    INVALID = 2  # an entry code that is none of the format's; reading it is DAMAGED


class Method(enum.IntEnum):
    STORED = 0
    LZW = 1


class Format(enum.IntEnum):
    PLAIN = 0
    CONCATENATED = 1
    SELF_EXTRACTING = 2


def _enum_or_int(kind, value):
    try:
        return kind(value)
    except ValueError:
        return value


class Error(Exception):
    """A failure: status is a Status (or the bare number the library gave),
    message what went wrong, in words. A member that fails part way keeps
    the bytes that were still good in partial."""

    def __init__(self, status, message, partial=b""):
        super().__init__(status, message)
        self.status = _enum_or_int(Status, status)
        self.message = message
        self.partial = partial

    def __str__(self):
        name = self.status.name if isinstance(self.status, Status) else str(self.status)
        return f"{self.message} ({name})"


def _load_library():
    override = os.environ.get("TOLVANE_LIBRARY")
    if override:
        return ctypes.CDLL(override)
    try:
        return ctypes.CDLL("libtolvane.so.1")
    except OSError:
        # not on the loader's path: ask the system where it keeps it
        found = ctypes.util.find_library("tolvane")
        if not found:
            raise
        return ctypes.CDLL(found)


_lib = _load_library()

_Reader = ctypes.c_void_p
_status = ctypes.c_int


class _Entry(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.POINTER(ctypes.c_ubyte)),
        ("name_length", ctypes.c_size_t),
        ("kind", ctypes.c_int),
        ("method", ctypes.c_int),
        ("stored_length", ctypes.c_int32),
        ("time_stamp", ctypes.c_int32),
        ("header_offset", ctypes.c_int64),
        ("data_offset", ctypes.c_int64),
        ("code", ctypes.c_ubyte),
    ]


class _ArchiveInfo(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_int),
        ("offset", ctypes.c_int64),
        ("end_offset", ctypes.c_int32),
        ("reading_limit", ctypes.c_int64),
        ("inner_compressed", ctypes.c_int),
        ("inner_offset", ctypes.c_int64),
        ("inner_stored_length", ctypes.c_int32),
        ("has_checksums", ctypes.c_int),
        ("checksum_count", ctypes.c_uint32),
    ]


class _Extent(ctypes.Structure):
    _fields_ = [
        ("offset", ctypes.c_int64),
        ("end", ctypes.c_int64),
        ("format", ctypes.c_int),
    ]


_read_callback = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_seek_callback = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64)
_size_callback = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p)


class _Io(ctypes.Structure):
    _fields_ = [("read", _read_callback), ("seek", _seek_callback), ("size", _size_callback)]


def _declare(name, result, *arguments):
    function = getattr(_lib, name)
    function.restype = result
    function.argtypes = arguments
    return function


_version = _declare("tolvane_version", ctypes.c_char_p)
_status_text = _declare("tolvane_status_text", ctypes.c_char_p, _status)
_open_memory_at = _declare("tolvane_open_memory_at", _status, ctypes.POINTER(_Reader), ctypes.c_void_p,
                           ctypes.c_size_t, ctypes.c_int64)
_open_fd_at = _declare("tolvane_open_fd_at", _status, ctypes.POINTER(_Reader), ctypes.c_int, ctypes.c_int64)
_open_io_at = _declare("tolvane_open_io_at", _status, ctypes.POINTER(_Reader), ctypes.POINTER(_Io),
                       ctypes.c_void_p, ctypes.c_int64)
_get_info = _declare("tolvane_get_info", _status, _Reader, ctypes.POINTER(_ArchiveInfo))
_set_text_mode = _declare("tolvane_set_text_mode", _status, _Reader, ctypes.c_int)
_set_limits = _declare("tolvane_set_limits", _status, _Reader, ctypes.c_uint64, ctypes.c_uint64)
_set_verify = _declare("tolvane_set_verify", _status, _Reader, ctypes.c_int)
_next = _declare("tolvane_next", _status, _Reader, ctypes.POINTER(_Entry))
_read = _declare("tolvane_read", _status, _Reader, ctypes.c_void_p, ctypes.c_size_t,
                 ctypes.POINTER(ctypes.c_size_t))
_read_block = _declare("tolvane_read_block", _status, _Reader, ctypes.POINTER(ctypes.c_void_p),
                       ctypes.POINTER(ctypes.c_size_t))
_entry_checksum = _declare("tolvane_entry_checksum", _status, _Reader, ctypes.POINTER(ctypes.c_uint32))
_error = _declare("tolvane_error", ctypes.c_char_p, _Reader)
_close = _declare("tolvane_close", None, _Reader)
_locate = _declare("tolvane_locate", _status, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t,
                   ctypes.POINTER(_Extent))
_crc32 = _declare("tolvane_crc32", ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t)

_DETECT = -1


def version():
    """The loaded library's version, "1.0.0"."""
    return _version().decode("ascii")


def _words(data):
    return data.decode("utf-8", "replace")


class Info(NamedTuple):
    """What the archive is and where it lies (tolvane_archive_info)."""
    format: Format
    offset: int
    end_offset: int
    reading_limit: int
    inner_compressed: bool
    inner_offset: int
    inner_stored_length: int
    has_checksums: bool
    checksum_count: int


class Extent(NamedTuple):
    """An archive found inside a larger buffer: [offset, end)."""
    offset: int
    end: int
    format: Format


class _Memory:
    """A C view of bytes that stays valid as long as this object lives."""

    def __init__(self, data):
        if isinstance(data, bytes):
            self.keep = data
            self.address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
            self.size = len(data)
            return
        with memoryview(data) as view:
            octets = view.cast("B") if view.c_contiguous else memoryview(view.tobytes())
            self.size = octets.nbytes
            self.keep = (ctypes.c_char * self.size).from_buffer_copy(octets)
            octets.release()
        self.address = ctypes.addressof(self.keep)


class _FileSource:
    """Callbacks over a Python binary file object. An exception raised by
    the object is kept, the library is told the read failed, and the
    exception becomes the cause of the Error that follows."""

    def __init__(self, file):
        self.file = file
        self.failure = None
        seekable = getattr(file, "seekable", lambda: False)()
        self.io = _Io(_read_callback(self._read),
                      _seek_callback(self._seek) if seekable else _seek_callback(),
                      _size_callback(self._size) if seekable else _size_callback())

    def _read(self, _opaque, buffer, size):
        try:
            view = (ctypes.c_char * size).from_address(buffer)
            readinto = getattr(self.file, "readinto", None)
            if readinto is not None:
                got = readinto(memoryview(view).cast("B"))
                return 0 if got is None else got
            data = self.file.read(size)
            ctypes.memmove(buffer, data, len(data))
            return len(data)
        except BaseException as failure:  # nothing may unwind through the library
            self.failure = failure
            return -1

    def _seek(self, _opaque, offset):
        try:
            return self.file.seek(offset, io.SEEK_SET)
        except BaseException as failure:
            self.failure = failure
            return -1

    def _size(self, _opaque):
        try:
            here = self.file.tell()
            end = self.file.seek(0, io.SEEK_END)
            self.file.seek(here, io.SEEK_SET)
            return end
        except BaseException as failure:
            self.failure = failure
            return -1


class _BytesBuilder:
    """One bytes object filled in place, grown and cut to size as the C API
    lets a new one be built (PyBytes_FromStringAndSize with no source, then
    _PyBytes_Resize while nothing else holds it): a member's bytes are
    copied once, from the reader's memory into the result. The object is
    held by its bare address until it is done, since ctypes would keep a
    reference of its own to an object that _PyBytes_Resize may move. Where
    the interpreter has no such calls, the bytes are gathered and joined."""

    try:
        _api = ctypes.pythonapi
        _new = _api.PyBytes_FromStringAndSize
        _new.restype, _new.argtypes = ctypes.c_void_p, (ctypes.c_void_p, ctypes.c_ssize_t)
        _resize = _api._PyBytes_Resize
        _resize.restype, _resize.argtypes = ctypes.c_int, (ctypes.POINTER(ctypes.c_void_p), ctypes.c_ssize_t)
        _address = _api.PyBytes_AsString
        _address.restype, _address.argtypes = ctypes.c_void_p, (ctypes.c_void_p,)
        _release = _api.Py_DecRef
        _release.restype, _release.argtypes = None, (ctypes.c_void_p,)
        in_place = True
    except (AttributeError, OSError):
        in_place = False
    # Large results on huge pages where the system has them, as NumPy puts
    # its large arrays: a 2 MiB page costs one fault where 4 KiB pages cost
    # 512, which is most of the time a large read takes beyond decoding.
    try:
        _madvise = ctypes.CDLL(None).madvise
        _madvise.restype, _madvise.argtypes = ctypes.c_int, (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
    except (AttributeError, OSError):
        _madvise = None
    _HUGE_PAGE = 2 << 20
    _MADV_HUGEPAGE = 14

    def __init__(self, expected):
        self.size = 0
        self.chunks = []
        self.object = ctypes.c_void_p()
        if self.in_place:
            # never 0 or 1 bytes: those are shared objects, which must not be written
            self.capacity = max(expected, 4096)
            self.object = ctypes.c_void_p(self._new(None, self.capacity))
            self.base = self._address(self.object)
            self._advise()

    def _advise(self):
        if self._madvise is None or not sys.platform.startswith("linux") or self.capacity < 2 * self._HUGE_PAGE:
            return
        start = -(-self.base // self._HUGE_PAGE) * self._HUGE_PAGE
        end = (self.base + self.capacity) // self._HUGE_PAGE * self._HUGE_PAGE
        if end > start:
            self._madvise(start, end - start, self._MADV_HUGEPAGE)  # advice only: a refusal changes nothing

    def append(self, address, size):
        if not self.object:
            self.chunks.append(ctypes.string_at(address, size))
        else:
            if self.size + size > self.capacity:
                self.capacity = max(2 * self.capacity, self.size + size)
                self._resize(ctypes.byref(self.object), self.capacity)
                self.base = self._address(self.object)
                self._advise()
            ctypes.memmove(self.base + self.size, address, size)
        self.size += size

    def result(self):
        if not self.object:
            return b"".join(self.chunks)
        if self.size == 0:
            self.__del__()
            return b""
        self._resize(ctypes.byref(self.object), self.size)
        built = ctypes.cast(self.object, ctypes.py_object).value
        self.__del__()
        return built

    def __del__(self):
        if self.object:
            self._release(self.object)
            self.object = ctypes.c_void_p()


# A guess at how far a member expands, for the first allocation of read():
# a larger member costs one more resize (no copy where the memory is the
# system's own pages), a smaller one a cut at the end.
_EXPANSION_GUESS = 4
_FIRST_ALLOCATION_CAP = 256 << 20


class Entry:
    """One entry of an archive. name is the stored name decoded from the
    archive's code page (charset of tolvane.open: cp437 by default, bytes it
    has no character for as U+FFFD), as tolvane list --charset shows it;
    name_bytes the bytes as stored; code the entry code as stored (b"L",
    b"N", b"D", b"d" or another byte, kind INVALID, which reading reports
    as damage); the offsets count from the start of the source (for a
    concatenated archive, from the inner archive's first byte). read() and
    stream() give the member's bytes while the entry is the current one."""

    __slots__ = ("name", "name_bytes", "kind", "method", "stored_length", "time_stamp", "header_offset",
                 "data_offset", "code", "checksum", "_archive", "_number")

    def __init__(self, archive, number, raw, checksum):
        self.name_bytes = ctypes.string_at(raw.name, raw.name_length) if raw.name_length else b""
        self.name = self.name_bytes.decode(archive._charset, "replace")
        self.kind = _enum_or_int(Kind, raw.kind)
        self.method = _enum_or_int(Method, raw.method)
        self.stored_length = raw.stored_length
        self.time_stamp = raw.time_stamp
        self.header_offset = raw.header_offset
        self.data_offset = raw.data_offset
        self.code = bytes([raw.code])
        self.checksum = checksum
        self._archive = archive
        self._number = number

    def __repr__(self):
        return (f"Entry(name={self.name!r}, kind={self.kind!s}, method={self.method!s}, "
                f"stored_length={self.stored_length}, time_stamp={self.time_stamp})")

    def read(self):
        """The member's bytes from where reading stands to its end: all of
        them when nothing was read before, the rest after stream(). A
        failure raises Error with every byte this call got before it in
        partial."""
        archive = self._archive
        expected = max(self.stored_length, 0)
        if self.method == Method.LZW:
            expected = min(expected * _EXPANSION_GUESS, _FIRST_ALLOCATION_CAP)
        if archive._member_limit:
            expected = min(expected, archive._member_limit)
        built = _BytesBuilder(expected)
        while True:
            try:
                address, size = archive._take(self._number, None)
            except Error as failure:
                failure.partial = built.result() + failure.partial
                raise
            if not size:
                return built.result()
            built.append(address, size)

    def stream(self):
        """A binary file object over the member's bytes, from where reading
        stands. It holds back nothing: read() and other streams go on from
        where it stopped."""
        self._archive._check_current(self._number)
        return _MemberStream(self._archive, self._number)


class _MemberStream(io.RawIOBase):
    """What Entry.stream() gives: a file object straight over the reader,
    with no buffer of its own, whose reads come back short only at the
    member's end. A read that fails part way gives the good bytes first
    and raises the Error on the next read. Once closed, it raises
    ValueError, as every file object of io does."""

    def __init__(self, archive, number):
        super().__init__()
        self._archive = archive
        self._number = number
        self._pending = None

    def readable(self):
        self._checkClosed()
        return True

    def readinto(self, buffer):
        self._checkClosed()
        if self._pending is not None and not self._archive._held_size:
            failure, self._pending = self._pending, None
            raise failure
        with memoryview(buffer) as view, view.cast("B") as octets:
            size = len(octets)
            if size == 0:
                return 0
            target = (ctypes.c_char * size).from_buffer(octets)
            address = ctypes.addressof(target)
            # the caller's buffer must not stay exported once this returns or raises
            del target
            done = 0
            while done < size:
                try:
                    block, got = self._archive._take(self._number, size - done)
                except Error as failure:
                    # the good bytes first, those that do not fit at the next read,
                    # then the failure
                    partial, fits = failure.partial, min(len(failure.partial), size - done)
                    ctypes.memmove(address + done, partial, fits)
                    done += fits
                    if not done:
                        raise
                    if fits < len(partial):
                        self._archive._hold(partial[fits:])
                    failure.partial = b""
                    self._pending = failure
                    return done
                if got == 0:
                    break
                ctypes.memmove(address + done, block, got)
                done += got
            return done


def _limit(name, value):
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value < 1 << 64:
        raise ValueError(f"{name} must be from 0 (no cap) to 2**64 - 1, not {value}")
    return value


class Archive:
    """An open archive: iterate over it for its entries, in order. Close it
    (or use it in a with statement) to let go of the reader at once."""

    def __init__(self, source, *, text_mode=False, member_limit=0, total_limit=0, verify=True, offset=None,
                 charset="cp437"):
        self._reader = _Reader()
        self._number = 0
        self._fd = None
        self._keep = None
        # What the reader last gave of the current member and the caller has
        # not taken yet: an address in the reader's memory, valid until the
        # next call on the reader (_spill copies it before any other call).
        self._held_address = 0
        self._held_size = 0
        self._spilled = None
        self._member_limit = _limit("member_limit", member_limit)
        _limit("total_limit", total_limit)
        if offset is not None:
            if not isinstance(offset, int) or isinstance(offset, bool):
                raise TypeError(f"offset must be an int or None, not {type(offset).__name__}")
            if not 0 <= offset < 1 << 63:
                raise ValueError(f"offset must be from 0 to 2**63 - 1, not {offset}")
        self._charset = codecs.lookup(charset).name
        at = _DETECT if offset is None else offset
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._keep = _Memory(source)
            status = _open_memory_at(ctypes.byref(self._reader), self._keep.address, self._keep.size, at)
        elif isinstance(source, (str, os.PathLike)):
            try:
                self._fd = os.open(source, os.O_RDONLY | os.O_CLOEXEC)
            except OSError as failure:
                raise Error(Status.IO, f"{os.fsdecode(source)}: {failure.strerror}") from failure
            status = _open_fd_at(ctypes.byref(self._reader), self._fd, at)
        elif hasattr(source, "read"):
            self._keep = _FileSource(source)
            status = _open_io_at(ctypes.byref(self._reader), ctypes.byref(self._keep.io), None, at)
        else:
            raise TypeError(f"tolvane.open takes a path, bytes or a binary file, not {type(source).__name__}")
        try:
            self._check(status)
            self._check(_set_text_mode(self._reader, 1 if text_mode else 0))
            self._check(_set_limits(self._reader, member_limit, total_limit))
            self._check(_set_verify(self._reader, 1 if verify else 0))
        except BaseException:
            self.close()
            raise

    def _failure(self, status):
        message = _error(self._reader) if self._reader else None
        if not message:
            message = _status_text(status)
        failure = Error(status, _words(message))
        cause = getattr(self._keep, "failure", None)
        if cause is not None:
            self._keep.failure = None
            failure.__cause__ = cause
        return failure

    def _check(self, status):
        if status != Status.OK:
            raise self._failure(status)

    def _check_current(self, number):
        if not self._reader:
            raise Error(Status.MISUSE, "the archive is closed")
        if number != self._number:
            raise Error(Status.MISUSE, "the entry is no longer the current one")

    def _spill(self):
        """Copies what the reader gave and nobody took yet out of its memory,
        before a call that would end that memory's validity."""
        if self._held_size and self._spilled is None:
            self._hold(ctypes.string_at(self._held_address, self._held_size))

    def _hold(self, data):
        """Makes data (bytes) the next bytes _take gives."""
        self._spilled = data
        self._held_address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        self._held_size = len(data)

    def _drop(self):
        self._held_address, self._held_size, self._spilled = 0, 0, None

    def _take(self, number, most):
        """(address, size): the next bytes of the current member, at most
        `most` (None: as many as the reader has at hand), straight from the
        reader's memory (tolvane_read_block) where it holds them; valid until
        the next call. Size 0 at the member's end."""
        self._check_current(number)
        if not self._held_size:
            self._spilled = None
            block, size = ctypes.c_void_p(), ctypes.c_size_t(0)
            status = _read_block(self._reader, ctypes.byref(block), ctypes.byref(size))
            if status != Status.OK:
                failure = self._failure(status)
                failure.partial = ctypes.string_at(block.value, size.value) if block.value and size.value else b""
                raise failure
            if not size.value:
                return 0, 0
            self._held_address, self._held_size = block.value, size.value
        address = self._held_address
        size = self._held_size if most is None else min(most, self._held_size)
        self._held_address += size
        self._held_size -= size
        return address, size

    @property
    def info(self):
        """What the archive is and where it lies."""
        if not self._reader:
            raise Error(Status.MISUSE, "the archive is closed")
        self._spill()
        raw = _ArchiveInfo()
        self._check(_get_info(self._reader, ctypes.byref(raw)))
        return Info(_enum_or_int(Format, raw.format), raw.offset, raw.end_offset, raw.reading_limit,
                    bool(raw.inner_compressed), raw.inner_offset, raw.inner_stored_length,
                    bool(raw.has_checksums), raw.checksum_count)

    def __iter__(self):
        return self

    def __next__(self):
        if not self._reader:
            raise StopIteration
        self._drop()
        raw = _Entry()
        status = _next(self._reader, ctypes.byref(raw))
        self._number += 1
        if status == Status.END:
            raise StopIteration
        self._check(status)
        crc = ctypes.c_uint32(0)
        checksum = crc.value if _entry_checksum(self._reader, ctypes.byref(crc)) == Status.OK else None
        return Entry(self, self._number, raw, checksum)

    def close(self):
        self._drop()
        if self._reader:
            _close(self._reader)
            self._reader = _Reader()
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        self.close()


def open(source, *, text_mode=False, member_limit=0, total_limit=0, verify=True, offset=None,  # noqa: A001
         charset="cp437"):
    """Opens an archive: source is a path, the archive's bytes or a binary
    file object. text_mode writes every line feed of a file member as CR LF
    (as tolex -u does); member_limit and total_limit cap the bytes one
    member and all of them may expand to (0: no cap; from 0 to 2**64 - 1,
    else ValueError); verify (on unless False) compares each member read to
    its end with the integrity trailer's CRC-32, when the archive has one,
    and raises Error with status CHECKSUM where they differ; offset says
    where the archive header is (None: at the start, or after a
    self-extracting stub); charset is the code page the names are decoded
    from (a Python codec name; LookupError for an unknown one)."""
    return Archive(source, text_mode=text_mode, member_limit=member_limit, total_limit=total_limit,
                   verify=verify, offset=offset, charset=charset)


def locate(data, start=0):
    """Yields each archive found inside data (bytes-like) from start on,
    looking on after the end of each (so not inside it)."""
    memory = _Memory(data)
    found = _Extent()
    while start <= memory.size:
        status = _locate(memory.address, memory.size, start, ctypes.byref(found))
        if status == Status.END:
            return
        if status != Status.OK:
            raise Error(status, _words(_status_text(status)))
        yield Extent(found.offset, found.end, _enum_or_int(Format, found.format))
        start = max(found.offset + 1, found.end)


def crc32(data, crc=0):
    """CRC-32 of data (ISO 3309, as tolex -x reports it), continued from crc."""
    memory = _Memory(data)
    return _crc32(crc, memory.address, memory.size)
