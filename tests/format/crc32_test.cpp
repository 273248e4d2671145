// The CRC-32 by each of its methods against the tables and a bitwise one.
#include <gtest/gtest.h>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include "format/crc32.h"
#include "tests/tolex/independent_crc.h"

namespace tol {
namespace {

using method = crc32::method;

std::uint32_t of(method m, std::uint32_t start, std::string_view s) {
    return crc32::update(m, start, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(crc32, TablesGiveTheBitwiseCrc) {
    EXPECT_EQ(of(method::tables, 0, "123456789"), 0xCBF43926u);
    const std::string data = noise(3000, 1);
    for (std::size_t size = 0; size < 200; ++size)
        EXPECT_EQ(of(method::tables, 0, std::string_view(data).substr(3, size)),
                  test::crc32_bitwise(std::string_view(data).substr(3, size)))
            << size;
    EXPECT_EQ(of(method::tables, 0, data), test::crc32_bitwise(data));
}

// Every folding method the processor has against the tables: each length up
// to a few KiB (the fold's lane counts and the tables' tail), at each
// alignment of a 64-byte line, continuing from several values.
TEST(crc32, FoldingGivesWhatTheTablesGive) {
    const std::string data = noise(5000 + 64, 2);
    int tried = 0;
    for (const method m : {method::pclmul, method::vpclmul}) {
        if (!crc32::available(m)) continue;
        ++tried;
        for (std::size_t size = 0; size <= 4700; size += size < 1100 ? 1 : 37)
            for (const std::size_t at : {0u, 1u, 5u, 16u, 33u, 63u})
                for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x5A5A0001u}) {
                    const std::string_view part = std::string_view(data).substr(at, size);
                    ASSERT_EQ(of(m, start, part), of(method::tables, start, part))
                        << "method " << static_cast<int>(m) << ", " << size << " bytes at " << at << " from " << start;
                }
        // Long runs, and pieces of any size adding up to the whole.
        const std::string big = noise(300000, 3);
        EXPECT_EQ(of(m, 0, big), test::crc32_bitwise(big));
        std::mt19937 rng(4);
        std::uint32_t crc = 0;
        for (std::size_t at = 0; at < big.size();) {
            const std::size_t piece = std::min<std::size_t>(big.size() - at, rng() % 3000);
            crc = of(m, crc, std::string_view(big).substr(at, piece));
            at += piece;
        }
        EXPECT_EQ(crc, test::crc32_bitwise(big));
    }
    if (tried == 0) GTEST_SKIP() << "this processor has no carry-less multiplication";
}

TEST(crc32, FastestIsAvailableAndTheDefault) {
    EXPECT_TRUE(crc32::available(crc32::fastest()));
    if (crc32::available(method::vpclmul)) {
        EXPECT_EQ(crc32::fastest(), method::vpclmul);
    }
    const std::string data = noise(1 << 16, 5);
    EXPECT_EQ(crc32::update(0, reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              test::crc32_bitwise(data));
}

}  // namespace
}  // namespace tol
