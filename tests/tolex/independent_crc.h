#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A CRC-32/ISO-HDLC computed bit by bit, with no table, to check the
// program's table-driven one against; and its report form, lower-case
// hexadecimal without leading zeros.
namespace tol::test {

inline std::uint32_t crc32_bitwise(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= static_cast<unsigned char>(ch);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string hex(std::uint32_t value) {
    const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

}  // namespace tol::test
