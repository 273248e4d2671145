#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "format/member_name.h"
#include "platform/input_file.h"
#include "platform/input_stream.h"

namespace tol {

// The archive header, 14 bytes at the archive base:
//   0  9  signature "Tolvane10" (only the first eight bytes are compared)
//   9  4  end offset: signed, from the archive base to just past the last member
//  13  1  archive kind: 'C' for a concatenated archive, anything else plain
inline constexpr int archive_header_size = 14;
inline constexpr std::string_view archive_signature = "Tolvane10";
// The bytes of the signature a reader compares.
inline constexpr std::string_view compared_signature = archive_signature.substr(0, 8);
inline constexpr int end_offset_field = 9;
inline constexpr int archive_kind_field = 13;
inline constexpr unsigned char concatenated_kind = 'C';
// What the packer writes for a plain archive; readers tell only 'C' from the rest.
inline constexpr unsigned char plain_kind = 'P';
// The name of the inner archive, the first member of a concatenated one, is
// inner_archive_name (format/member_name.h).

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

inline bool is_entry_code(unsigned char code) {
    return code == compressed_file || code == stored_file || code == compressed_display || code == stored_display;
}
inline bool is_compressed_code(unsigned char code) { return code == compressed_file || code == compressed_display; }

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
    // The byte that ended the name line and was dropped from the name: a
    // line feed, unless the line ran to 79 bytes without one.
    unsigned char line_end = '\n';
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

// Field offsets of the entry header, and its size for a name of n bytes.
inline constexpr int entry_time_stamp_field = 0;
inline constexpr int entry_stored_length_field = 4;
inline constexpr int entry_name_field = 8;
inline constexpr std::size_t entry_header_size(std::size_t name_length) { return entry_name_field + name_length + 2; }

// Whether an entry header is as a writer makes it: a name of 1 to 78 bytes
// ended by a line feed and a known entry code (read_entry_header has
// already refused a negative length).
inline bool well_formed(const entry_header& entry) {
    return entry.name_length > 0 && entry.line_end == '\n' && is_entry_code(entry.code);
}

// The walk over an archive's entries, which every reader of the format
// makes: before each entry the position is tested against the reading
// limit; the header is read, leaving the stream at the member's data.
enum class walk_step { entry, end, damaged };
inline walk_step next_entry(input_stream& archive, std::int32_t limit, entry_header& entry) {
    if (!before_limit(archive, limit)) return walk_step::end;
    return read_entry_header(archive, entry) == entry_status::ok ? walk_step::entry : walk_step::damaged;
}

// Writing. The little-endian 32-bit field at `out`.
inline void put_int32(unsigned char* out, std::int64_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::int32_t get_int32(const unsigned char* in) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
                                     static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24);
}

// The archive header's bytes.
void encode_archive_header(unsigned char (&out)[archive_header_size], std::int32_t end_offset, bool concatenated);
// The archive header read from its bytes (the signature compared); nothing
// when they are not one.
std::optional<archive_header> decode_archive_header(const unsigned char (&in)[archive_header_size]);
// An entry header's bytes as stored, entry_header_size(name_length) of them
// (the name line ended by entry.line_end). Returns how many.
std::size_t encode_entry_header(const entry_header& entry, unsigned char* out);
// The CRC-32 of an entry header's bytes as stored, which the integrity
// trailer's new form holds for each entry.
std::uint32_t entry_header_crc(const entry_header& entry);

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
