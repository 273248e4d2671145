#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

// The codes of a compressed member's code stream and the widths they are
// read at: what the decoder, the packer and the test writer all agree on.
namespace tol::lzw_codes {

// Codes 0 to 255 stand for their byte.
inline constexpr std::uint16_t clear_code = 256;  // back to 9 bits and the first free code
inline constexpr std::uint16_t unused_code = 257; // never defined
inline constexpr std::uint16_t end_code = 258;
// Defined one after another while a stream is expanded.
inline constexpr std::uint16_t first_string_code = 259;
inline constexpr std::uint16_t last_string_code = 4094;
// Never defined: the next free code once the table is full.
inline constexpr std::uint16_t full_table_code = 4095;

inline constexpr unsigned first_width = 9;
inline constexpr unsigned last_width = 12;
inline constexpr std::size_t code_count = std::size_t{1} << last_width;
static_assert(full_table_code == code_count - 1);

// The width of the code read while `next_free` is the next free code: the
// bit length of the next free code, at most 12.
constexpr unsigned width_for_next_free(unsigned next_free) {
    return std::min(last_width, static_cast<unsigned>(std::bit_width(next_free)));
}

// The same counted by codes: code number n of a stream (the first code, and
// the one after each clear code, is number 1) has the bit length of 257 + n,
// at most 12.
constexpr unsigned width_of_code_number(std::uint64_t code_number) {
    return code_number >= code_count ? last_width
                                     : width_for_next_free(static_cast<unsigned>(first_string_code - 2 + code_number));
}

static_assert(width_of_code_number(1) == 9 && width_of_code_number(254) == 9 && width_of_code_number(255) == 10 &&
              width_of_code_number(767) == 11 && width_of_code_number(1791) == 12);

}  // namespace tol::lzw_codes
