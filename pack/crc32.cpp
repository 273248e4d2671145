/*
 * Folds bytes into a running CRC-32, eight at a time through tables built at compile time and the
 * last few singly. Both ways give the same state, so the result does not depend on how the data is
 * split between calls.
 */
#include "pack/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace tol::pack {
namespace {

using crc_tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes, so that eight
// bytes are folded in with eight independent lookups.
constexpr crc_tables make_tables() {
    crc_tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // The subtraction makes a mask of all ones when the low bit is set, else zero. For 0x80
        // the bit reaches the bottom after seven shifts, so t[0][0x80] is 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr crc_tables tables = make_tables();

}  // namespace

void crc32::update(const unsigned char* data, std::size_t size) {
    std::uint32_t c = state_;
    for (; size >= 8; data += 8, size -= 8) {
        std::uint32_t low, high;
        std::memcpy(&low, data, 4);
        std::memcpy(&high, data + 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        // The state affects only the first four bytes. The first byte has seven more behind it,
        // hence table 7, and the last has none, hence table 0.
        low ^= c;
        c = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
            tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
            tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    for (; size > 0; ++data, --size) c = (c >> 8) ^ tables[0][(c ^ *data) & 0xFF];
    state_ = c;
}

}  // namespace tol::pack
