#include "tests/support/lzw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/chunked_encoder.h"
#include "tests/support/reference_expander.h"
#include "tests/support/archive_writer.h"

namespace tol::writer {
namespace {

using codes = std::vector<std::uint16_t>;
using byte_vector = std::vector<unsigned char>;

constexpr std::uint16_t clear_code = 256;
constexpr std::uint16_t end_code = 258;

byte_vector text(std::string_view s) { return byte_vector(s.begin(), s.end()); }

// Pseudo-random text over a small alphabet: long enough to fill the string
// table several times over.
byte_vector random_text(std::size_t size, std::uint32_t seed, unsigned alphabet) {
    byte_vector out;
    out.reserve(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out.push_back(static_cast<unsigned char>('a' + (x >> 24) % alphabet));
    }
    return out;
}

reference::expansion expand(const byte_vector& stream) {
    reference::string_table table;
    return reference::expand(stream, table);
}

// ---- code vectors ---------------------------------------------------------

TEST(lzw_codes, KnownVectors) {
    EXPECT_EQ(lzw_codes(text("A")), (codes{65, 258}));
    EXPECT_EQ(lzw_codes(text("AAA")), (codes{65, 259, 258}));
    EXPECT_EQ(lzw_codes(text("ABABABA")), (codes{65, 66, 259, 261, 258}));
    EXPECT_EQ(lzw_codes(text("ABCCC")), (codes{65, 66, 67, 261, 258}));
    EXPECT_EQ(lzw_codes(text("AB")), (codes{65, 66, 258}));
    EXPECT_EQ(lzw_codes(byte_vector{0, 255, 0, 255}), (codes{0, 255, 259, 258}));
}

TEST(lzw_codes, EmptyDataHasNoStream) {
    EXPECT_TRUE(lzw_codes({}).empty());
    EXPECT_TRUE(lzw_compress({}).empty());
}

TEST(lzw_codes, RunOfEqualBytes) {
    // Strings of A of length 1, 2, ..., 41 make up 861 bytes, each new code
    // being the next free one; the 39 bytes left are the string of entry 296.
    const codes got = lzw_codes(byte_vector(900, 'A'));
    codes want{65};
    for (std::uint16_t c = 259; c <= 298; ++c) want.push_back(c);
    want.push_back(296);
    want.push_back(end_code);
    EXPECT_EQ(got, want);
}

// ---- widths and packing ---------------------------------------------------

TEST(code_width, Schedule) {
    struct width_case {
        unsigned number;
        unsigned width;
    };
    for (const width_case c : {width_case{1, 9}, width_case{2, 9}, width_case{254, 9}, width_case{255, 10},
                               width_case{766, 10}, width_case{767, 11}, width_case{1790, 11},
                               width_case{1791, 12}, width_case{3837, 12}, width_case{3838, 12},
                               width_case{100000, 12}})
        EXPECT_EQ(code_width(c.number), c.width) << "code number " << c.number;
}

TEST(pack_codes, MostSignificantBitFirstWithZeroPadding) {
    EXPECT_EQ(pack_codes(codes{65, 258}), (byte_vector{0x20, 0xC0, 0x80}));
    // 9 bits of ones, then 9 of zeros, then 9 of ones: 27 bits, 5 pad bits.
    EXPECT_EQ(pack_codes(codes{511, 0, 511}), (byte_vector{0xFF, 0x80, 0x3F, 0xE0}));
    EXPECT_TRUE(pack_codes(codes{}).empty());
    EXPECT_EQ(lzw_compress(text("A")), (byte_vector{0x20, 0xC0, 0x80}));
}

TEST(pack_codes_with_widths, ExactWidths) {
    using pair = std::pair<std::uint16_t, unsigned>;
    EXPECT_EQ(pack_codes_with_widths(std::vector<pair>{{65, 9}, {258, 9}}), (byte_vector{0x20, 0xC0, 0x80}));
    EXPECT_EQ(pack_codes_with_widths(std::vector<pair>{{0xABC, 12}}), (byte_vector{0xAB, 0xC0}));
    EXPECT_EQ(pack_codes_with_widths(std::vector<pair>{{0xABC, 12}, {0xDEF, 12}}), (byte_vector{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(pack_codes_with_widths(std::vector<pair>{{1, 10}, {1, 11}}), (byte_vector{0x00, 0x40, 0x08}));
    // Bits above the width are dropped, not spilled into the neighbour.
    EXPECT_EQ(pack_codes_with_widths(std::vector<pair>{{0x3FF, 9}, {0, 9}}), (byte_vector{0xFF, 0x80, 0x00}));
}

std::vector<std::pair<std::uint16_t, unsigned>> with_widths(const codes& list, const std::vector<unsigned>& widths) {
    std::vector<std::pair<std::uint16_t, unsigned>> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i], widths[i]);
    return out;
}

TEST(pack_codes, WidthsFollowTheCodeCount) {
    // 2000 codes: 254 of 9 bits, 512 of 10, 1024 of 11, the rest of 12.
    codes list(2000, 65);
    std::vector<unsigned> widths;
    for (unsigned n = 1; n <= 2000; ++n) widths.push_back(n <= 254 ? 9 : n <= 766 ? 10 : n <= 1790 ? 11 : 12);
    EXPECT_EQ(pack_codes(list), pack_codes_with_widths(with_widths(list, widths)));
}

TEST(pack_codes, ClearCodeRestartsTheCount) {
    // 256 codes (the last two of 10 bits), the clear code at number 257 with
    // the width in force there, then the count starts again at 9 bits.
    codes list(256, 65);
    std::vector<unsigned> widths(254, 9);
    widths.insert(widths.end(), {10, 10});
    list.push_back(clear_code);
    widths.push_back(10);
    for (int i = 0; i < 300; ++i) {
        list.push_back(66);
        widths.push_back(i < 254 ? 9 : 10);
    }
    list.push_back(end_code);
    widths.push_back(10);
    EXPECT_EQ(pack_codes(list), pack_codes_with_widths(with_widths(list, widths)));
}

// ---- the code stream as a reader sees it ----------------------------------

// Checks what every well-formed stream satisfies: the first code of each
// segment (the stream's start or after a clear code) is a byte; code number
// k of a segment is at most the next free code of the reader, 257 + k; no
// code refers beyond entry 4094; 257 never appears; one end code, last.
void expect_well_formed(const codes& list, bool clears_allowed) {
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), end_code);
    unsigned number = 0;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const unsigned code = list[i];
        ++number;
        if (number == 1) {
            ASSERT_LT(code, 256u) << "at " << i;
            continue;
        }
        if (code == clear_code) {
            ASSERT_TRUE(clears_allowed) << "at " << i;
            number = 0;
            continue;
        }
        ASSERT_NE(code, 257u) << "at " << i;
        ASSERT_NE(code, end_code) << "at " << i;
        ASSERT_LE(code, 4094u) << "at " << i;
        ASSERT_LE(code, 257u + number) << "at " << i;
    }
}

TEST(lzw_codes, TableFillingInputWithoutClear) {
    const byte_vector data = random_text(200 * 1024, 12345, 12);
    const codes list = lzw_codes(data);
    expect_well_formed(list, false);
    // The table fills up (entry 4094 is used) and coding goes on with 12 bits.
    EXPECT_GT(list.size(), 3837u + 1000u);
    EXPECT_NE(std::find(list.begin(), list.end(), 4094), list.end());
    EXPECT_EQ(lzw_compress(data), pack_codes(list));
}

TEST(lzw_codes, ClearWhenFullEmitsTheClearCodeAfterEntry4094) {
    const byte_vector data = random_text(200 * 1024, 999, 12);
    const codes list = lzw_codes(data, {.clear_when_full = true});
    expect_well_formed(list, true);
    // Each code but the last of a segment defines one entry, from 259 on:
    // code number 3836 defines 4094, so the clear code is number 3837.
    std::vector<std::size_t> clears;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == clear_code) clears.push_back(i);
    ASSERT_GE(clears.size(), 2u);
    EXPECT_EQ(clears[0], 3836u);
    for (std::size_t k = 1; k < clears.size(); ++k) EXPECT_EQ(clears[k] - clears[k - 1], 3837u);
    // Nothing before the first clear refers to entry 4094: the reader never defines it.
    for (std::size_t i = 0; i < clears[0]; ++i) ASSERT_LE(list[i], 4093u) << "at " << i;
}

TEST(lzw_codes, AdaptiveClearsWhenTheDataChangesOnly) {
    // Text over 12 letters, then over 12 others: the table of the first part
    // is of no use in the second, and the ratio drops there.
    byte_vector changing = random_text(300 * 1024, 5, 12);
    for (unsigned char& b : random_text(300 * 1024, 6, 12)) changing.push_back(static_cast<unsigned char>(b + 12));
    const codes list = lzw_codes(changing, {.adaptive = true});
    expect_well_formed(list, true);
    const std::size_t clears = static_cast<std::size_t>(std::count(list.begin(), list.end(), clear_code));
    EXPECT_GE(clears, 1u);
    // Not a clear at every filling of the table, as the when-full policy does.
    const codes when_full = lzw_codes(changing, {.clear_when_full = true});
    EXPECT_LT(clears, static_cast<std::size_t>(std::count(when_full.begin(), when_full.end(), clear_code)));
    EXPECT_EQ(lzw_compress(changing, {.adaptive = true}), pack_codes(list));

    // One line over and over: the full table keeps its ratio, so it is kept
    // (within one chunk: a clear code joins each chunk to the next).
    byte_vector repeated;
    while (repeated.size() + 64 < pack::chunk_size) {
        const std::string_view line = "static inline int f(void) { return 42; }\n";
        repeated.insert(repeated.end(), line.begin(), line.end());
    }
    const codes steady = lzw_codes(repeated, {.adaptive = true});
    expect_well_formed(steady, false);
    EXPECT_LT(lzw_compress(repeated, {.adaptive = true}).size(), lzw_compress(repeated, {.clear_when_full = true}).size());
}

// ---- round trips through the reference expander ---------------------------

TEST(lzw_compress, RoundTripsThroughTheReferenceExpander) {
    std::vector<byte_vector> inputs = {
        text("A"),
        text("AAA"),
        text("ABABABA"),
        text("TOBEORNOTTOBEORTOBEORNOT#"),
        byte_vector(900, 'A'),
        byte_vector(100000, 0),
        random_text(5000, 7, 2),
        random_text(200 * 1024, 42, 16),
        random_text(200 * 1024, 43, 64),
    };
    byte_vector every_byte;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<unsigned char>((b * 7 + round) & 0xFF));
    inputs.push_back(every_byte);

    struct policy_case {
        const char* name;
        compress_options options;
    };
    for (const policy_case& policy : {policy_case{"no clear codes", {}},
                                      policy_case{"a clear code when full", {.clear_when_full = true}},
                                      policy_case{"adaptive clear codes", {.adaptive = true}}}) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE("input " + std::to_string(i) + ", " + policy.name);
            const reference::expansion got = expand(lzw_compress(inputs[i], policy.options));
            EXPECT_EQ(got.failure, "");
            EXPECT_TRUE(got.output == inputs[i]) << "expanded " << got.output.size() << " of "
                                                 << inputs[i].size() << " bytes";
        }
    }
}

TEST(lzw_compress, StreamsOneAfterAnotherShareTheTable) {
    // The expander's table is carried from stream to stream; a stream must
    // not rely on what the one before it left.
    reference::string_table table;
    const byte_vector first = random_text(50000, 1, 20);
    const byte_vector second = random_text(50000, 2, 20);
    EXPECT_TRUE(reference::expand(lzw_compress(first), table).output == first);
    EXPECT_TRUE(reference::expand(lzw_compress(second), table).output == second);
}

}  // namespace
}  // namespace tol::writer
