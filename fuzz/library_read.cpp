// The library's reader over arbitrary bytes in memory: every input opens or
// is refused with a status, every member is read to its end or to a failure
// under the limits, and nothing else happens (no crash, no byte past a
// limit, no status outside the documented ones, no failure without words).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "format/archive.h"
#include "fuzz/fuzz_support.h"
#include "libtolvane/tolvane.h"

namespace {

// At 1 MiB a member and 4 MiB together, four members can each run to their own limit before the
// total stops a fifth; read_once sets both on the reader and then checks the positions it reports
// against them.
constexpr std::uint64_t member_limit = 1 << 20;
constexpr std::uint64_t total_limit = 4 << 20;
// Also the size of the static buffer in read_once, so no chunk passed there may be larger.
constexpr std::size_t largest_read = 70000;

// TOLVANE_OK and TOLVANE_END are left out, so an end status from an open or a read counts as
// unexpected.
bool is_failure(tolvane_status s) {
    return s == TOLVANE_NOT_ARCHIVE || s == TOLVANE_DAMAGED || s == TOLVANE_BAD_DATA || s == TOLVANE_LIMIT ||
           s == TOLVANE_IO || s == TOLVANE_CHECKSUM;
}

// Walks the archive once from open to close. A chunk of 0 reads by blocks that the library hands
// out; any other value, up to largest_read, is the size asked of each tolvane_read.
void read_once(const std::uint8_t* data, std::size_t size, bool text, std::size_t chunk) {
    tolvane_reader* reader = nullptr;
    const tolvane_status opened = tolvane_open_memory(&reader, data, size);
    if (opened == TOLVANE_OK && !reader) tol::fuzz::fail("no reader after an open");
    if (opened != TOLVANE_OK) {
        if (!is_failure(opened)) tol::fuzz::fail("unexpected open status");
        // This path returns without a close, so a reader left here would leak.
        if (reader) tol::fuzz::fail("a reader left after a failed open");
        return;
    }
    tolvane_set_limits(reader, member_limit, total_limit);
    tolvane_set_text_mode(reader, text ? 1 : 0);
    tolvane_set_verify(reader, 1);
    tolvane_archive_info info;
    const tolvane_status informed = tolvane_get_info(reader, &info);
    if (informed != TOLVANE_OK && !is_failure(informed)) tol::fuzz::fail("unexpected information status");

    static unsigned char buffer[largest_read];
    std::uint64_t total = 0;
    tolvane_entry entry;
    tolvane_status s;
    // A member that fails does not end the walk: the inner loops reuse s, and the next
    // tolvane_next overwrites it. After the loop s holds the status that ended the walk.
    while ((s = tolvane_next(reader, &entry)) == TOLVANE_OK) {
        if (entry.name_length > 78 || entry.stored_length < 0 || entry.data_offset <= entry.header_offset)
            tol::fuzz::fail("an entry no walk gives");
        std::size_t got = 0;
        std::uint64_t member = 0;
        if (chunk == 0) {
            const void* block = nullptr;
            while ((s = tolvane_read_block(reader, &block, &got)) == TOLVANE_OK && got > 0) {
                if (!block) tol::fuzz::fail("a block without bytes");
                member += got;
            }
        } else {
            while ((s = tolvane_read(reader, buffer, chunk, &got)) == TOLVANE_OK && got > 0) {
                if (got > chunk) tol::fuzz::fail("a read gave more than was asked");
                member += got;
            }
        }
        // The loops leave before counting the call that ended them. A normal end adds 0 here; a
        // failing call adds the bytes it reported along with its failure.
        member += got;
        if (s != TOLVANE_OK && !is_failure(s)) tol::fuzz::fail("unexpected read status");
        if (s != TOLVANE_OK && std::strlen(tolvane_error(reader)) == 0) tol::fuzz::fail("a failed read without words");
        // The limit is held against the position in the member, not the bytes delivered, which in
        // text mode can be up to twice as many.
        if (tolvane_member_position(reader) > member_limit) tol::fuzz::fail("a member passed its limit");
        // Text mode at most doubles the bytes.
        if (member > 2 * tolvane_member_position(reader)) tol::fuzz::fail("more bytes than the member gave");
        total += tolvane_member_position(reader);
        if (total > total_limit) tol::fuzz::fail("the members passed their limit together");
    }
    if (s != TOLVANE_END && !is_failure(s)) tol::fuzz::fail("unexpected walk status");
    tolvane_close(reader);
}

// The bytes as callbacks, with seek or without.
struct fuzz_source {
    const std::uint8_t* data;
    std::size_t size;
    // Stays at or below size, which fuzz_read relies on when it subtracts the two.
    std::size_t at;
};

std::int64_t fuzz_read(void* opaque, void* buffer, std::size_t size) {
    auto* f = static_cast<fuzz_source*>(opaque);
    // Small reads, so that the windows' edges are crossed.
    const std::size_t n = std::min({size, f->size - f->at, std::size_t{1000}});
    std::memcpy(buffer, f->data + f->at, n);
    f->at += n;
    return static_cast<std::int64_t>(n);
}

std::int64_t fuzz_seek(void* opaque, std::int64_t offset) {
    auto* f = static_cast<fuzz_source*>(opaque);
    if (offset < 0) return -1;
    // A seek past the end succeeds but stops at the end: with 100 bytes, offset 500 sets at to 100
    // and returns 500, and the next read gives 0 bytes.
    f->at = std::min(static_cast<std::size_t>(offset), f->size);
    return offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_once(data, size, false, largest_read);
    // The chunk runs from 1 to 4099, never 0, which would switch to reading by blocks.
    read_once(data, size, true, 1 + size % 4099);
    // By blocks.
    read_once(data, size, size % 2 == 1, 0);

    tolvane_extent extent;
    // Each search starts one byte past the last find, not past its end, so archives that overlap
    // or nest are found too, and the start keeps growing until nothing is left.
    for (std::size_t start = 0; tolvane_locate(data, size, start, &extent) == TOLVANE_OK;
         start = static_cast<std::size_t>(extent.offset) + 1) {
        // The header must lie wholly inside the data, but the end is not held to size.
        if (extent.offset < static_cast<std::int64_t>(start) || extent.end < extent.offset + tol::archive_header_size ||
            extent.offset + tol::archive_header_size > static_cast<std::int64_t>(size))
            tol::fuzz::fail("an extent no archive has");
        // What locate finds, the reader opens there.
        tolvane_reader* reader = nullptr;
        if (tolvane_open_memory_at(&reader, data, size, extent.offset) != TOLVANE_OK)
            tol::fuzz::fail("a located archive does not open");
        tolvane_close(reader);
        // The same extent over callbacks.
        fuzz_source source{data, size, 0};
        const tolvane_io io{fuzz_read, fuzz_seek, nullptr};
        tolvane_extent by_io;
        if (tolvane_locate_io(&io, &source, start, &by_io) != TOLVANE_OK || by_io.offset != extent.offset ||
            by_io.end != extent.end || by_io.format != extent.format)
            tol::fuzz::fail("tolvane_locate_io finds another extent");
    }
    {
        // Read forward, the first archive is the same.
        fuzz_source source{data, size, 0};
        const tolvane_io io{fuzz_read, nullptr, nullptr};
        tolvane_extent first, by_io;
        const tolvane_status in_memory = tolvane_locate(data, size, 0, &first);
        const tolvane_status forward = tolvane_locate_io(&io, &source, 0, &by_io);
        // The statuses are compared first because the extents are only meaningful when both
        // searches found something.
        if (in_memory != forward || (forward == TOLVANE_OK && (by_io.offset != first.offset || by_io.end != first.end)))
            tol::fuzz::fail("a forward tolvane_locate_io finds another archive");
    }
    return 0;
}
