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

// The folding constants: x^n mod P for the n a fold needs, bit-reflected to
// match the reflected register and shifted left one place (a 33-bit value),
// as carry-less multiplication of reflected operands leaves its product one
// bit short. Moving a 128-bit lane forward by d bits multiplies its low half
// by x^(d+32) and its high half by x^(d-32) (mod P).
constexpr std::uint64_t crc32_fold_constant(unsigned n) {
    std::uint64_t r = 1;  // x^0, unreflected, then times x n times modulo P
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32) r ^= 0x104C11DB7u;
    }
    std::uint64_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (r >> bit & 1) reflected |= std::uint64_t{1} << (31 - bit);
    return reflected << 1;
}

struct crc32_fold_distance {
    std::uint64_t low;   // for the lane's low 64 bits
    std::uint64_t high;  // for its high 64 bits
};

constexpr crc32_fold_distance crc32_fold_by(unsigned bits) {
    return {crc32_fold_constant(bits + 32), crc32_fold_constant(bits - 32)};
}

// Published values (Intel's white paper on CRC by PCLMULQDQ, zlib) that the
// rule above must give back.
static_assert(crc32_fold_by(512).low == 0x154442bd4 && crc32_fold_by(512).high == 0x1c6e41596);
static_assert(crc32_fold_by(128).low == 0x1751997d0 && crc32_fold_by(128).high == 0xccaa009e);
static_assert(crc32_fold_constant(64) == 0x163cd6124);

class crc32 {
public:
    // The ways to work it out, slowest first; the tests compare them.
    enum class method { tables, pclmul, vpclmul };

    // Continues `crc` (0 to start) over the bytes, by the fastest method the
    // processor has.
    static std::uint32_t update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
        return update(fastest(), crc, data, size);
    }

    // The same by method `m`, which the processor must have (see available).
    static std::uint32_t update(method m, std::uint32_t crc, const unsigned char* data, std::size_t size) {
        std::uint32_t c = ~crc;
#ifdef TOL_CRC32_FOLDING
        // Where the processor multiplies without carries, whole 16-byte
        // blocks go by folding (four times the tables' speed, and four times
        // that again with 512-bit lanes); the tables take the rest.
        if (m != method::tables && size >= 64) {
            const std::size_t folded = size & ~std::size_t{15};
            c = m == method::vpclmul && folded >= 256 ? fold_512(c, data, folded) : fold(c, data, folded);
            data += folded;
            size -= folded;
        }
#else
        (void)m;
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

    static bool available(method m) {
        switch (m) {
        case method::tables: return true;
#ifdef TOL_CRC32_FOLDING
        case method::pclmul: return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
        case method::vpclmul:
            return available(method::pclmul) && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
#else
        case method::pclmul:
        case method::vpclmul: return false;
#endif
        }
        return false;
    }

    // Asked of the processor once.
    static method fastest() {
        static const method best = available(method::vpclmul) ? method::vpclmul
                                   : available(method::pclmul) ? method::pclmul
                                                               : method::tables;
        return best;
    }

private:
    static constexpr std::array<crc32_table, 8> tables = make_crc32_tables();

#ifdef TOL_CRC32_FOLDING
    static __m128i load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

    static __m128i constants(crc32_fold_distance k) {
        return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
    }

    // A lane moved forward by the distance k stands for, added to the next.
    __attribute__((target("pclmul,sse4.1"))) static __m128i fold_into(__m128i lane, __m128i k, __m128i next) {
        return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), _mm_clmulepi64_si128(lane, k, 0x00)),
                             next);
    }

    // The CRC register c (not inverted) over size bytes, a multiple of 16 and
    // at least 64: four 128-bit lanes folded forward by 512 bits at a time,
    // then into one lane (finish).
    __attribute__((target("pclmul,sse4.1"))) static std::uint32_t fold(std::uint32_t c, const unsigned char* data,
                                                                      std::size_t size) {
        __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(c)));
        __m128i x2 = load(data + 16);
        __m128i x3 = load(data + 32);
        __m128i x4 = load(data + 48);
        data += 64;
        size -= 64;
        const __m128i by512 = constants(crc32_fold_by(512));
        while (size >= 64) {
            x1 = fold_into(x1, by512, load(data));
            x2 = fold_into(x2, by512, load(data + 16));
            x3 = fold_into(x3, by512, load(data + 32));
            x4 = fold_into(x4, by512, load(data + 48));
            data += 64;
            size -= 64;
        }
        const __m128i by128 = constants(crc32_fold_by(128));
        x1 = fold_into(x1, by128, x2);
        x1 = fold_into(x1, by128, x3);
        x1 = fold_into(x1, by128, x4);
        return finish(x1, data, size);
    }

    // One lane that stands for everything so far, then the size bytes left
    // (a multiple of 16), folded in one by one; then the lane's 128 bits to
    // 64, and a Barrett reduction to 32 (P and its quotient x^64 / P).
    __attribute__((target("pclmul,sse4.1"))) static std::uint32_t finish(__m128i x1, const unsigned char* data,
                                                                        std::size_t size) {
        const __m128i by128 = constants(crc32_fold_by(128));
        while (size >= 16) {
            x1 = fold_into(x1, by128, load(data));
            data += 16;
            size -= 16;
        }
        const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
        x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by128, 0x10));
        const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(crc32_fold_constant(64)));
        x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
        const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
        __m128i x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
        x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), poly, 0x00);
        return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2r), 1));
    }

#define TOL_CRC32_WIDE "avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"
    __attribute__((target(TOL_CRC32_WIDE))) static __m512i load_512(const unsigned char* at) {
        return _mm512_loadu_si512(at);
    }

    // Four 128-bit lanes at once, each moved forward by the distance k
    // stands for, added to the next.
    __attribute__((target(TOL_CRC32_WIDE))) static __m512i fold_into_512(__m512i lanes, __m512i k, __m512i next) {
        return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k, 0x11), _mm512_clmulepi64_epi128(lanes, k, 0x00),
                                         next, 0x96);
    }

    __attribute__((target(TOL_CRC32_WIDE))) static __m512i constants_512(crc32_fold_distance k) {
        const auto low = static_cast<long long>(k.low);
        const auto high = static_cast<long long>(k.high);
        return _mm512_set_epi64(high, low, high, low, high, low, high, low);
    }

    // The 128-bit lane n of a 512-bit register (by a zero mask: g++ 12 warns
    // of the undefined value the plain extraction starts from).
    template <int n>
    __attribute__((target(TOL_CRC32_WIDE))) static __m128i lane(__m512i z) {
        return _mm512_maskz_extracti32x4_epi32(0xF, z, n);
    }

    // As fold, over size bytes (a multiple of 16, at least 256) by sixteen
    // 128-bit lanes in four 512-bit registers moved forward by 2048 bits at a
    // time; then the four registers into one, its four lanes into one, and
    // finish.
    __attribute__((target(TOL_CRC32_WIDE))) static std::uint32_t fold_512(std::uint32_t c, const unsigned char* data,
                                                                         std::size_t size) {
        __m512i z1 = _mm512_xor_si512(load_512(data), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
        __m512i z2 = load_512(data + 64);
        __m512i z3 = load_512(data + 128);
        __m512i z4 = load_512(data + 192);
        data += 256;
        size -= 256;
        const __m512i by2048 = constants_512(crc32_fold_by(2048));
        while (size >= 256) {
            z1 = fold_into_512(z1, by2048, load_512(data));
            z2 = fold_into_512(z2, by2048, load_512(data + 64));
            z3 = fold_into_512(z3, by2048, load_512(data + 128));
            z4 = fold_into_512(z4, by2048, load_512(data + 192));
            data += 256;
            size -= 256;
        }
        const __m512i by512 = constants_512(crc32_fold_by(512));
        z1 = fold_into_512(z1, by512, z2);
        z1 = fold_into_512(z1, by512, z3);
        z1 = fold_into_512(z1, by512, z4);
        while (size >= 64) {
            z1 = fold_into_512(z1, by512, load_512(data));
            data += 64;
            size -= 64;
        }
        // The lowest lane came first in the data: each is moved forward by
        // the distance to the end of the register.
        __m128i x1 = fold_into(lane<0>(z1), constants(crc32_fold_by(384)),
                               lane<3>(z1));
        x1 = fold_into(lane<1>(z1), constants(crc32_fold_by(256)), x1);
        x1 = fold_into(lane<2>(z1), constants(crc32_fold_by(128)), x1);
        return finish(x1, data, size);
    }
#undef TOL_CRC32_WIDE
#endif
};

}  // namespace tol
