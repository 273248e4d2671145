// The C interface: each call checks its arguments, hands over to the reader
// and turns anything thrown into a status, so that no exception crosses into
// C code.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "libtolvane/archive_reader.h"
#include "format/crc32.h"
#include "libtolvane/locate.h"
#include "libtolvane/tolvane.h"

// C linkage keeps the names unmangled for C callers, and default visibility exports them even from
// a build that hides its other symbols.
#define TOLVANE_API extern "C" __attribute__((visibility("default")))

// The handle a C caller holds. It owns the archive_reader by value, and through it the byte
// origin, so deleting the handle releases both.
struct tolvane_reader {
    explicit tolvane_reader(std::unique_ptr<tol::library::byte_origin> origin) : reader(std::move(origin)) {}
    tol::library::archive_reader reader;
};

namespace {

using tol::library::archive_reader;

// Runs a call on a reader; a throw becomes a status with its words.
template <typename Call>
tolvane_status guarded(tolvane_reader* r, Call&& call) {
    // With no reader there is nowhere to keep words, so the bare status goes back. This is also
    // the null check for the calls that go through here.
    if (!r) return TOLVANE_MISUSE;
    try {
        return call(r->reader);
    } catch (const std::bad_alloc&) {
        // The words are short enough for the small-string buffer of the common standard libraries,
        // so recording them needs no heap just after it ran out.
        return r->reader.fail(TOLVANE_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        // Copying what() into a string can itself throw; the inner try then gives the status
        // without words rather than let a second exception out.
        try {
            return r->reader.fail(TOLVANE_IO, e.what());
        } catch (...) {
            return TOLVANE_IO;
        }
    } catch (...) {
        return TOLVANE_IO;
    }
}

// A failed open frees what it took and leaves *out NULL.
tolvane_status open_with(tolvane_reader** out, std::unique_ptr<tol::library::byte_origin> origin, std::int64_t offset) {
    tolvane_reader* r = new (std::nothrow) tolvane_reader(std::move(origin));
    if (!r) return TOLVANE_NO_MEMORY;
    // Opening goes through guarded as well, so a throw halfway comes back as a status and the
    // reader is still deleted below.
    const tolvane_status status = guarded(r, [&](archive_reader& reader) { return reader.open(offset); });
    if (status != TOLVANE_OK) {
        // The words of the failure are destroyed with the reader. The caller is left with the
        // status alone, for which tolvane_status_text has a general text.
        delete r;
        return status;
    }
    *out = r;
    return status;
}

// Used before a reader exists to hold words, so just the status goes back. Each caller has already
// set its out pointer to null.
tolvane_status refuse(tolvane_reader**, tolvane_status status, const char*) { return status; }

}  // namespace

TOLVANE_API const char* tolvane_version(void) { return TOLVANE_VERSION_STRING; }

// The texts are string literals, so they outlive every reader and are not to be freed. There is no
// default label, which lets a compiler warn of an enumerator left out; a number outside the
// enumeration, which C can pass, falls through to the last line.
TOLVANE_API const char* tolvane_status_text(tolvane_status status) {
    switch (status) {
    case TOLVANE_OK: return "ok";
    case TOLVANE_END: return "no more entries";
    case TOLVANE_NOT_ARCHIVE: return "not a Tolvane archive";
    case TOLVANE_DAMAGED: return "damaged archive";
    case TOLVANE_BAD_DATA: return "bad compressed data";
    case TOLVANE_LIMIT: return "limit reached";
    case TOLVANE_IO: return "read error";
    case TOLVANE_NO_MEMORY: return "out of memory";
    case TOLVANE_MISUSE: return "misuse of the library";
    case TOLVANE_CHECKSUM: return "checksum mismatch";
    }
    return "unknown status";
}

TOLVANE_API tolvane_status tolvane_open_memory_at(tolvane_reader** reader, const void* data, size_t size,
                                                  int64_t offset) {
    if (!reader) return TOLVANE_MISUSE;
    *reader = nullptr;
    // A null pointer is accepted with size 0 and goes on as an empty source; with any other size
    // it is misuse.
    if (!data && size > 0) return refuse(reader, TOLVANE_MISUSE, "no data");
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The nothrow form turns a failed allocation into a null pointer, as no try block surrounds
    // this call.
    std::unique_ptr<tol::library::byte_origin> origin(new (std::nothrow) tol::library::memory_origin({bytes, size}));
    if (!origin) return TOLVANE_NO_MEMORY;
    return open_with(reader, std::move(origin), offset);
}

// TOLVANE_DETECT makes the reader try the start of the data first and then look for a
// self-extracting stub.
TOLVANE_API tolvane_status tolvane_open_memory(tolvane_reader** reader, const void* data, size_t size) {
    return tolvane_open_memory_at(reader, data, size, TOLVANE_DETECT);
}

// The kind of descriptor decides how the archive is read: a regular file through fd_origin with
// the size fstat gives at this moment, anything else but a directory through pipe_origin, which
// has to be opened before use.
TOLVANE_API tolvane_status tolvane_open_fd_at(tolvane_reader** reader, int fd, int64_t offset) {
    if (!reader) return TOLVANE_MISUSE;
    *reader = nullptr;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return refuse(reader, TOLVANE_MISUSE, "not an open descriptor");
    if (S_ISDIR(st.st_mode)) return refuse(reader, TOLVANE_IO, "cannot read the archive: Is a directory");
    std::unique_ptr<tol::library::byte_origin> origin;
    // Making an origin allocates, and so does building the message below; whatever is thrown here
    // is reported as lack of memory.
    try {
        if (S_ISREG(st.st_mode)) {
            origin = std::make_unique<tol::library::fd_origin>(fd, static_cast<std::int64_t>(st.st_size));
        } else {
            auto pipe = std::make_unique<tol::library::pipe_origin>(fd);
            if (!pipe->open())
                return refuse(reader, TOLVANE_IO, (std::string("cannot read the archive: ") + std::strerror(pipe->error())).c_str());
            origin = std::move(pipe);
        }
    } catch (...) {
        return TOLVANE_NO_MEMORY;
    }
    return open_with(reader, std::move(origin), offset);
}

TOLVANE_API tolvane_status tolvane_open_fd(tolvane_reader** reader, int fd) {
    return tolvane_open_fd_at(reader, fd, TOLVANE_DETECT);
}

TOLVANE_API tolvane_status tolvane_open_io_at(tolvane_reader** reader, const tolvane_io* io, void* opaque,
                                              int64_t offset) {
    if (!reader) return TOLVANE_MISUSE;
    *reader = nullptr;
    if (!io || !io->read) return refuse(reader, TOLVANE_MISUSE, "no read callback");
    std::unique_ptr<tol::library::byte_origin> origin;
    try {
        // A seek callback is optional. Without one the source is read forward, and the reader then
        // learns of the trailer and the archive's end when its walk is over.
        if (io->seek) {
            origin = std::make_unique<tol::library::seekable_io_origin>(*io, opaque);
        } else {
            auto forward = std::make_unique<tol::library::forward_io_origin>(*io, opaque);
            if (!forward->open()) return refuse(reader, TOLVANE_IO, "cannot read the archive: the read callback failed");
            origin = std::move(forward);
        }
    } catch (...) {
        return TOLVANE_NO_MEMORY;
    }
    return open_with(reader, std::move(origin), offset);
}

TOLVANE_API tolvane_status tolvane_open_io(tolvane_reader** reader, const tolvane_io* io, void* opaque) {
    return tolvane_open_io_at(reader, io, opaque, TOLVANE_DETECT);
}

TOLVANE_API tolvane_status tolvane_get_info(const tolvane_reader* reader, tolvane_archive_info* info) {
    // The walk is prepared on first use, which changes only what the reader
    // caches.
    auto* r = const_cast<tolvane_reader*>(reader);
    // The missing argument is reported through the reader, so that tolvane_error has words for it;
    // a null reader is still caught first by guarded.
    if (!info) return guarded(r, [](archive_reader& a) { return a.fail(TOLVANE_MISUSE, "no place for the information"); });
    return guarded(r, [&](archive_reader& a) { return a.info(*info); });
}

TOLVANE_API tolvane_status tolvane_set_text_mode(tolvane_reader* reader, int on) {
    return guarded(reader, [&](archive_reader& a) {
        a.set_text_mode(on != 0);
        return TOLVANE_OK;
    });
}

TOLVANE_API tolvane_status tolvane_set_limits(tolvane_reader* reader, uint64_t member_bytes, uint64_t total_bytes) {
    return guarded(reader, [&](archive_reader& a) {
        a.set_limits(member_bytes, total_bytes);
        return TOLVANE_OK;
    });
}

TOLVANE_API tolvane_status tolvane_set_verify(tolvane_reader* reader, int on) {
    return guarded(reader, [&](archive_reader& a) {
        a.set_verify(on != 0);
        return TOLVANE_OK;
    });
}

TOLVANE_API tolvane_status tolvane_next(tolvane_reader* reader, tolvane_entry* entry) {
    return guarded(reader, [&](archive_reader& a) {
        if (!entry) return a.fail(TOLVANE_MISUSE, "no place for the entry");
        return a.next(*entry);
    });
}

TOLVANE_API tolvane_status tolvane_read(tolvane_reader* reader, void* buffer, size_t size, size_t* got) {
    // Set before anything can fail, so the count is 0 after a null reader or a throw that came
    // before any byte.
    if (got) *got = 0;
    return guarded(reader, [&](archive_reader& a) {
        // A null buffer passes with size 0, and read() then answers by the state of the member.
        if (!got || (!buffer && size > 0)) return a.fail(TOLVANE_MISUSE, "no buffer or no count");
        return a.read(static_cast<unsigned char*>(buffer), size, *got);
    });
}

TOLVANE_API tolvane_status tolvane_read_block(tolvane_reader* reader, const void** block, size_t* size) {
    if (block) *block = nullptr;
    if (size) *size = 0;
    return guarded(reader, [&](archive_reader& a) {
        if (!block || !size) return a.fail(TOLVANE_MISUSE, "no place for the block");
        // A local of the reader's pointer type is needed, since the caller's is a const void*. If
        // read_block throws, *block keeps the null set above.
        const unsigned char* bytes = nullptr;
        const tolvane_status s = a.read_block(bytes, *size);
        *block = bytes;
        return s;
    });
}

TOLVANE_API uint64_t tolvane_member_position(const tolvane_reader* reader) {
    return reader ? reader->reader.member_position() : 0;
}

TOLVANE_API tolvane_status tolvane_entry_checksum(const tolvane_reader* reader, uint32_t* crc) {
    // This call and entry_checksum record no words, so after a failure here tolvane_error still
    // shows those of an earlier one.
    if (!reader || !crc) return TOLVANE_MISUSE;
    return reader->reader.entry_checksum(*crc);
}

TOLVANE_API const char* tolvane_error(const tolvane_reader* reader) {
    // The text belongs to the reader: a later failing call may replace it and tolvane_close frees
    // it, so a caller who wants to keep it copies it.
    return reader ? reader->reader.error().c_str() : "no reader";
}

TOLVANE_API void tolvane_close(tolvane_reader* reader) { delete reader; }

TOLVANE_API tolvane_status tolvane_locate(const void* data, size_t size, size_t start, tolvane_extent* found) {
    if ((!data && size > 0) || !found) return TOLVANE_MISUSE;
    return tol::library::locate({static_cast<const unsigned char*>(data), size}, start, *found);
}

TOLVANE_API tolvane_status tolvane_locate_io(const tolvane_io* io, void* opaque, uint64_t start, tolvane_extent* found) {
    if (!io || !io->read || !found) return TOLVANE_MISUSE;
    // There is no reader here to go through guarded, so the same kinds of exception are turned
    // into the same statuses, without words.
    try {
        return tol::library::locate_io(*io, opaque, start, *found);
    } catch (const std::bad_alloc&) {
        return TOLVANE_NO_MEMORY;
    } catch (...) {
        return TOLVANE_IO;
    }
}

TOLVANE_API tolvane_status tolvane_get_archive_end(const tolvane_reader* reader, uint64_t* end) {
    // Const is cast away for the reason given in tolvane_get_info: asking for the end may have to
    // prepare the walk.
    auto* r = const_cast<tolvane_reader*>(reader);
    if (!end) return guarded(r, [](archive_reader& a) { return a.fail(TOLVANE_MISUSE, "no place for the end"); });
    return guarded(r, [&](archive_reader& a) { return a.archive_end(*end); });
}

TOLVANE_API tolvane_status tolvane_get_trailer(const tolvane_reader* reader, tolvane_trailer* trailer) {
    auto* r = const_cast<tolvane_reader*>(reader);
    if (!trailer) return guarded(r, [](archive_reader& a) { return a.fail(TOLVANE_MISUSE, "no place for the trailer"); });
    // TOLVANE_DAMAGED can come back with *trailer filled in, when a trailer was found that does
    // not fit the archive.
    return guarded(r, [&](archive_reader& a) { return a.trailer(*trailer); });
}

// i counts from 0 and the call gives TOLVANE_END past the last one, so a caller loops until then.
// The index stored counts entries from 0 too.
TOLVANE_API tolvane_status tolvane_get_late_mismatch(const tolvane_reader* reader, size_t i, uint64_t* entry_index) {
    if (!reader || !entry_index) return TOLVANE_MISUSE;
    return reader->reader.late_mismatch(i, *entry_index);
}

// To checksum data in pieces, start with 0 and pass each result to the next call. Null data leaves
// the value as it was.
TOLVANE_API uint32_t tolvane_crc32(uint32_t crc, const void* data, size_t size) {
    if (!data) return crc;
    return tol::crc32::update(crc, static_cast<const unsigned char*>(data), size);
}
