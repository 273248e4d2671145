#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tol {

// CRC-32 of ISO 3309 (reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF), as the integrity trailer holds it for each member:
// eight bytes at a time through eight tables worked out at compile time, so
// that it keeps up with the encoder and the decoder. Table k gives the CRC of
// a byte followed by k zero bytes.
using crc32_table = std::array<std::uint32_t, 256>;

constexpr std::array<crc32_table, 8> make_crc32_tables() {
    std::array<crc32_table, 8> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t n = 0; n < 256; ++n)
        for (std::size_t k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    return t;
}

class crc32 {
public:
    // Continues `crc` (0 to start) over the bytes.
    static std::uint32_t update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
        std::uint32_t c = ~crc;
        while (size >= 8) {
            std::uint32_t low;
            std::uint32_t high;
            std::memcpy(&low, data, 4);
            std::memcpy(&high, data + 4, 4);
            if constexpr (std::endian::native == std::endian::big) {
                low = __builtin_bswap32(low);
                high = __builtin_bswap32(high);
            }
            low ^= c;
            c = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
                tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
                tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
            data += 8;
            size -= 8;
        }
        while (size-- > 0) c = tables[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
        return ~c;
    }

private:
    static constexpr std::array<crc32_table, 8> tables = make_crc32_tables();
};

}  // namespace tol
