#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/input_file.h"
#include "platform/input_stream.h"

namespace tol {

// The archive header, 14 bytes at the archive base:
//   0  9  signature "Tolvane10" (only the first eight bytes are compared)
//   9  4  end offset: signed, from the archive base to just past the last member
//  13  1  archive kind: 'C' for a concatenated archive, anything else plain
inline constexpr int archive_header_size = 14;
inline constexpr std::string_view archive_signature = "Tolvane10";
inline constexpr unsigned char concatenated_kind = 'C';
// The name a writer gives the first member of a concatenated archive, the
// inner archive; extractors never write it in text mode.
inline constexpr std::string_view inner_archive_name = "Tolvane.cat";

struct archive_header {
    std::int32_t end_offset = 0;
    unsigned char kind = 0;

    bool concatenated() const { return kind == concatenated_kind; }
};

enum class signature_check { compare, skip };

// Positions the stream at `base` and reads the archive header. Returns
// nothing when the file is not an archive: the signature does not match or
// the header ends before its 14th byte. The signature is not compared for the
// inner archive of a concatenated archive.
std::optional<archive_header> read_archive_header(input_stream& archive, std::int64_t base,
                                                  signature_check check = signature_check::compare);

// The absolute position at which the walk over the entries stops. The sum is
// taken in 32 bits, as every position in the walk is.
inline std::int32_t reading_limit(std::int64_t base, std::int32_t end_offset) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(end_offset));
}

// True while the walk goes on: the position, taken as a signed 32-bit offset,
// is below the reading limit. Tested only between entries.
inline bool before_limit(const input_stream& archive, std::int32_t limit) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(archive.tell())) < limit;
}

// Entry codes: what a member is and where its data goes.
enum entry_code : unsigned char {
    compressed_file = 'L',
    stored_file = 'N',
    compressed_display = 'D',
    stored_display = 'd',
};

inline bool is_display_member(unsigned char code) { return code == compressed_display || code == stored_display; }

// The entry header in front of each member's data:
//   0      4  time stamp: signed seconds since 1970-01-01 00:00:00 UTC
//   4      4  stored length: signed, never negative, the member-data bytes after the code
//   8  n + 1  name line: the name (at most 78 bytes) and a line feed
//   9 + n  1  entry code
struct entry_header {
    // Room for the longest name line read (79 bytes) and a terminator.
    static constexpr std::size_t name_capacity = 80;
    static constexpr std::size_t max_line = name_capacity - 1;

    std::int32_t time_stamp = 0;
    std::int32_t stored_length = 0;
    char name[name_capacity] = {};
    std::size_t name_length = 0;
    unsigned char code = 0;

    // The bytes of the name; a zero byte, which no writer stores, stays in it.
    std::string_view raw_name() const { return {name, name_length}; }
    // The name as a C string sees it: up to the first zero byte.
    const char* c_name() const { return name; }
};

enum class entry_status { ok, damaged };

// Reads one entry header. The name line is read up to and including the
// first line feed, but never more than 79 bytes, and its last byte is
// dropped: a 79-byte name therefore loses its last character and makes its
// line feed the entry code. The archive is damaged when a field cannot be
// read whole or the stored length is negative.
entry_status read_entry_header(input_stream& archive, entry_header& entry);

// Moves past a member's data. Never moves backwards; a stream that cannot
// be positioned reads over it, and a move that fails is a fatal error.
inline void skip_member_data(input_stream& archive, const entry_header& entry) {
    archive.skip(entry.stored_length > 0 ? entry.stored_length : 0);
}

// A target selects the names that begin with it, letters a to z taken as
// equal to A to Z and every other byte compared exactly. An empty target
// selects every name.
bool name_matches_target(std::string_view name, std::string_view target);

// The text for an archive that ends early or carries a negative length.
std::string damaged_archive_message(std::string_view archive_name);

}  // namespace tol
