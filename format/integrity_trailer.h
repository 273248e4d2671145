#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tol {

// The integrity trailer that tolpack writes after an archive's last byte
// (doc/integrity-trailer.md). Readers of the format stop at the reading
// limit and never see it. Both forms end in the same 16 bytes: the entry
// count, the trailer's own CRC-32 and the marker, which says the form.
//
//   contents ("TolvCRC1"): 4n  the CRC-32 of each member's expanded bytes
//                          4   n
//                          4   CRC-32 of the 4n + 4 bytes before
//                          8   marker
//   full ("TolvCRC2"):     4n  the CRC-32 of each member's expanded bytes
//                          4n  the CRC-32 of each entry header as stored
//                          4   the archive's end offset (its length)
//                          4   n
//                          4   CRC-32 of the 8n + 8 bytes before
//                          8   marker
enum class trailer_form { contents, full };

inline constexpr std::string_view contents_trailer_marker = "TolvCRC1";
inline constexpr std::string_view full_trailer_marker = "TolvCRC2";
inline constexpr std::size_t trailer_marker_size = 8;
// What both markers begin with.
inline constexpr std::string_view trailer_marker_stem = full_trailer_marker.substr(0, 7);
static_assert(contents_trailer_marker.substr(0, 7) == trailer_marker_stem);
// The tail both forms end with.
inline constexpr std::size_t trailer_tail_size = 4 + 4 + trailer_marker_size;

inline constexpr std::uint64_t trailer_size(trailer_form form, std::uint32_t entries) {
    return form == trailer_form::contents ? std::uint64_t{entries} * 4 + trailer_tail_size
                                          : std::uint64_t{entries} * 8 + 4 + trailer_tail_size;
}

struct integrity_trailer {
    trailer_form form = trailer_form::full;
    std::vector<std::uint32_t> contents;  // one for each entry, in archive order
    std::vector<std::uint32_t> headers;   // the full form only: as many
    std::int32_t archive_length = 0;      // the full form only: the end offset
};

// What the last 16 bytes of a trailer say.
struct trailer_tail {
    trailer_form form;
    std::uint32_t entries;
    std::uint32_t own_crc;
    std::uint64_t size() const { return trailer_size(form, entries); }
};

std::optional<trailer_tail> decode_trailer_tail(std::span<const unsigned char, trailer_tail_size> tail);

// For a trailer too large to hold, checked in pieces: the bytes its own
// CRC-32 covers (all but the last 12), and where the full form's archive
// length lies, both from the trailer's first byte.
inline std::uint64_t trailer_covered_size(const trailer_tail& tail) { return tail.size() - 12; }
inline std::uint64_t trailer_length_field(const trailer_tail& tail) { return std::uint64_t{tail.entries} * 8; }

// The trailer's bytes.
std::vector<unsigned char> encode_trailer(const integrity_trailer& trailer);
// A trailer from exactly its bytes: nothing unless the tail, the size and
// the trailer's own CRC-32 agree.
std::optional<integrity_trailer> decode_trailer(std::span<const unsigned char> bytes);

}  // namespace tol
