#include "libtolvane/locate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "format/archive.h"
#include "tolsfx/stub_size.h"

namespace tol::library {
namespace {

std::int32_t load_le32(const unsigned char* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

bool is_entry_code(unsigned char code) {
    return code == compressed_file || code == stored_file || code == compressed_display || code == stored_display;
}

// Whether the bytes at `base` hold an archive header and entries as a
// writer makes them: each entry header whole, its name of 1 to 78 bytes
// ended by a line feed, a known entry code, a length that is not negative.
// A member's data may run past the buffer (a cut-off archive); the walk
// then ends with it. Sets the end: the larger of base + end offset and the
// end of the last entry.
bool consistent_walk(std::span<const unsigned char> data, std::size_t base, std::int64_t& end) {
    if (data.size() - base < static_cast<std::size_t>(archive_header_size)) return false;
    const std::int32_t end_offset = load_le32(data.data() + base + 9);
    if (end_offset < archive_header_size) return false;
    const auto limit = static_cast<std::int64_t>(base) + end_offset;
    auto at = static_cast<std::int64_t>(base) + archive_header_size;
    const auto size = static_cast<std::int64_t>(data.size());
    std::int64_t last_end = at;
    // A concatenated archive's first entry, the inner archive, is read
    // whatever the end offset says, and must be a file member.
    const bool concatenated = data[base + 13] == concatenated_kind;
    while (at < limit || (concatenated && at == static_cast<std::int64_t>(base) + archive_header_size)) {
        if (size - at < 8 + 2 + 1) return false;
        const std::int32_t length = load_le32(data.data() + at + 4);
        if (length < 0) return false;
        const unsigned char* const line = data.data() + at + 8;
        const std::size_t line_room = static_cast<std::size_t>(std::min<std::int64_t>(size - at - 8, 79));
        const auto* const line_feed = static_cast<const unsigned char*>(std::memchr(line, '\n', line_room));
        if (!line_feed || line_feed == line) return false;
        const std::int64_t code_at = at + 8 + (line_feed - line) + 1;
        if (code_at >= size || !is_entry_code(data[static_cast<std::size_t>(code_at)])) return false;
        if (concatenated && last_end == static_cast<std::int64_t>(base) + archive_header_size &&
            is_display_member(data[static_cast<std::size_t>(code_at)]))
            return false;
        at = code_at + 1 + length;
        last_end = at;
        if (at > size) break;
    }
    end = std::max(limit, last_end);
    return true;
}

// Whether a self-extracting stub ends at `base`: its size record, which lies
// inside the stub, says so.
bool after_stub(std::span<const unsigned char> data, std::size_t base) {
    const std::string_view marker(stub_size_marker, sizeof stub_size_marker);
    const std::size_t record = sizeof(stub_size_record);
    // A stub is small: its record lies within this much of its end.
    constexpr std::size_t reach = std::size_t{4} << 20;
    const std::size_t from = base > reach ? base - reach : 0;
    const std::string_view before(reinterpret_cast<const char*>(data.data()) + from, base - from);
    for (std::size_t found = before.find(marker); found != std::string_view::npos; found = before.find(marker, found + 1)) {
        const std::size_t at = from + found;
        if (base - at < record) break;
        const auto size = static_cast<std::uint32_t>(load_le32(data.data() + at + sizeof stub_size_marker));
        // The stub begins `size` bytes before the archive, at or before its record.
        if (size <= base && base - size <= at) return true;
    }
    return false;
}

}  // namespace

tolvane_status locate(std::span<const unsigned char> data, std::size_t start, tolvane_extent& found) {
    const std::string_view signature = archive_signature.substr(0, 8);
    const auto* const begin = data.data();
    std::size_t at = start;
    while (at < data.size()) {
        const void* const hit = ::memmem(begin + at, data.size() - at, signature.data(), signature.size());
        if (!hit) break;
        const auto base = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - begin);
        std::int64_t end = 0;
        if (consistent_walk(data, base, end)) {
            found.offset = static_cast<std::int64_t>(base);
            found.end = end;
            if (data[base + 13] == concatenated_kind)
                found.format = TOLVANE_CONCATENATED;
            else if (after_stub(data, base))
                found.format = TOLVANE_SELF_EXTRACTING;
            else
                found.format = TOLVANE_PLAIN;
            return TOLVANE_OK;
        }
        at = base + 1;
    }
    return TOLVANE_END;
}

}  // namespace tol::library
