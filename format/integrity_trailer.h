#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tol {

// The integrity trailer that tolpack writes after an archive's last byte
// (doc/integrity-trailer.md): the CRC-32 of each member's expanded bytes,
// their count, the trailer's own CRC-32 and a marker, found from the end of
// the file. Readers of the format stop at the reading limit and never see it.
inline constexpr std::string_view trailer_marker = "TolvCRC1";
// The fixed part after the list: the count, the trailer's CRC-32, the marker.
inline constexpr std::size_t trailer_fixed_size = 4 + 4 + trailer_marker.size();

inline constexpr std::size_t trailer_size(std::uint32_t members) {
    return std::size_t{members} * 4 + trailer_fixed_size;
}

}  // namespace tol
