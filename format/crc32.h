#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOL_CRC32_FOLDING 1
#endif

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
#ifdef TOL_CRC32_FOLDING
        // Where the processor multiplies without carries, whole 16-byte
        // blocks go by folding (four times the tables' speed and more); the
        // tables take the rest.
        if (size >= 64 && folding_available()) {
            const std::size_t folded = size & ~std::size_t{15};
            c = fold(c, data, folded);
            data += folded;
            size -= folded;
        }
#endif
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

#ifdef TOL_CRC32_FOLDING
    static bool folding_available() {
        static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
        return available;
    }

    static __m128i load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

    // A lane moved forward by the distance k stands for, added to the next.
    __attribute__((target("pclmul,sse4.1"))) static __m128i fold_into(__m128i lane, __m128i k, __m128i next) {
        return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), _mm_clmulepi64_si128(lane, k, 0x00)),
                             next);
    }

    // The CRC register c (not inverted) over size bytes, a multiple of 16 and
    // at least 64: four 128-bit lanes folded forward by carry-less
    // multiplication with x^(512+-32) and x^(512+32) mod P, then into one
    // lane, one lane into 64 bits, and a Barrett reduction to 32. The
    // constants are those powers of x modulo the reflected polynomial, and
    // P and its quotient for the reduction.
    __attribute__((target("pclmul,sse4.1"))) static std::uint32_t fold(std::uint32_t c, const unsigned char* data,
                                                                      std::size_t size) {
        __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(c)));
        __m128i x2 = load(data + 16);
        __m128i x3 = load(data + 32);
        __m128i x4 = load(data + 48);
        data += 64;
        size -= 64;
        const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
        while (size >= 64) {
            x1 = fold_into(x1, k1k2, load(data));
            x2 = fold_into(x2, k1k2, load(data + 16));
            x3 = fold_into(x3, k1k2, load(data + 32));
            x4 = fold_into(x4, k1k2, load(data + 48));
            data += 64;
            size -= 64;
        }
        const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
        x1 = fold_into(x1, k3k4, x2);
        x1 = fold_into(x1, k3k4, x3);
        x1 = fold_into(x1, k3k4, x4);
        while (size >= 16) {
            x1 = fold_into(x1, k3k4, load(data));
            data += 16;
            size -= 16;
        }
        // 128 bits to 64
        const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
        x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
        const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
        x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
        // Barrett reduction to 32 bits
        const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
        __m128i x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
        x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), poly, 0x00);
        return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2r), 1));
    }
#endif
};

}  // namespace tol
