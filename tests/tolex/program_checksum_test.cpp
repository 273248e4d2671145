#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/fatal_error.h"
#include "tests/support/memory_console.h"
#include "tests/support/program_runner.h"
#include "tests/tolex/independent_crc.h"
#include "tolex/program_checksum.h"

namespace tol {
namespace {

using test::crc32_bitwise;
using test::hex;

struct report {
    std::uint32_t checksum;
    std::string out;
    std::string err;
};

class checksum_test : public ::testing::Test {
protected:
    // Each call overwrites the same file and leaves it there: ReportGoesThroughTheTextStream reads
    // it a second time.
    report checksum_of(std::string_view contents) {
        const std::filesystem::path path = dir_ / "program";
        test::write_file(path, contents);
        test::memory_console con("", false);
        const std::uint32_t sum = program_checksum(path.string(), con.io());
        return {sum, con.out(), con.err()};
    }

    // Splits a report into its dots and the identification text with the
    // checksum, checking the fixed parts on the way.
    static std::string dots_of(const report& r) {
        // The checks here are EXPECT, not ASSERT, because a failing ASSERT returns without a value
        // and this function returns a string.
        const std::size_t newline = r.out.find('\n');
        EXPECT_NE(newline, std::string::npos);
        const std::string dots = r.out.substr(0, newline);
        EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << dots;
        const std::string rest = r.out.substr(newline + 1);
        const std::string title = "Tolvane File Compression/Archiving System\n";
        EXPECT_EQ(rest.substr(0, title.size()), title);
        const std::size_t copyright_end = rest.find('\n', title.size());
        EXPECT_NE(copyright_end, std::string::npos);
        EXPECT_GT(copyright_end, title.size()) << "the copyright line is empty";
        EXPECT_EQ(rest.substr(copyright_end + 1), "tolex v1.02 " + hex(r.checksum) + "\n");
        return dots;
    }

    test::scratch_dir dir_;
};

TEST_F(checksum_test, DotsPrecedeEvery32ndRead) {
    struct size_case {
        std::size_t size;
        std::size_t dots;
    };
    // The counts follow reads / 32 + 1, with one read for each 512 bytes begun. 15872 bytes are 31
    // reads and 1 dot; one byte more makes 32 reads and 2 dots; 100000 bytes are 196 reads and 7
    // dots.
    const size_case cases[] = {{0, 1},         {1, 1},         {511, 1},       {512, 1},
                               {15872, 1},     {15873, 2},     {16384, 2},     {16385, 2},
                               {32256, 2},     {32257, 3},     {32767, 3},     {32768, 3},     {100000, 7}};
    for (const size_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes");
        std::string contents(c.size, '\0');
        // 251 * 512 is a multiple of 256, so without i >> 9 the 512-byte blocks would all be
        // alike, and blocks taken in the wrong order would go unnoticed.
        for (std::size_t i = 0; i < c.size; ++i) contents[i] = static_cast<char>(i * 251 + (i >> 9));
        const report r = checksum_of(contents);
        EXPECT_EQ(r.checksum, crc32_bitwise(contents));
        EXPECT_EQ(dots_of(r), std::string(c.dots, '.'));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(checksum_test, EmptyFileHasChecksumZero) {
    const report r = checksum_of("");
    EXPECT_EQ(r.checksum, 0u);
    EXPECT_EQ(r.out.substr(r.out.size() - 14), "tolex v1.02 0\n");
}

TEST_F(checksum_test, KnownCheckValue) {
    const report r = checksum_of("123456789");
    // The standard check value of this CRC, a constant that does not depend on crc32_bitwise().
    EXPECT_EQ(r.checksum, 0xCBF43926u);
    EXPECT_EQ(r.out.substr(r.out.size() - 21), "tolex v1.02 cbf43926\n");
}

TEST_F(checksum_test, SmallChecksumPrintsWithoutLeadingZeros) {
    // Search a few short inputs for one whose checksum has a zero top digit.
    std::string contents;
    // About one checksum in 16 lies below 0x10000000, so the open-ended loop soon finds one.
    for (std::uint32_t i = 0;; ++i) {
        contents = "x" + std::to_string(i);
        if (crc32_bitwise(contents) < 0x10000000u) break;
    }
    const report r = checksum_of(contents);
    ASSERT_LT(r.checksum, 0x10000000u);
    dots_of(r);
    const std::string digits = r.out.substr(r.out.rfind(' ') + 1);
    EXPECT_LT(digits.size(), 9u);  // seven digits or fewer, and the newline
    EXPECT_NE(digits[0], '0');
}

TEST_F(checksum_test, ReportGoesThroughTheTextStream) {
    const report raw = checksum_of("abc");
    test::memory_console con;
    const std::uint32_t sum = program_checksum((dir_ / "program").string(), con.io());
    EXPECT_EQ(sum, crc32_bitwise("abc"));
    EXPECT_EQ(con.out(), test::crlf(raw.out));
    EXPECT_EQ(std::count(con.out().begin(), con.out().end(), '\n'), 4);
}

TEST_F(checksum_test, UnreadableFileIsFatalAndPrintsNothing) {
    for (const std::string& path : {(dir_ / "missing").string(), dir_.path().string()}) {
        SCOPED_TRACE(path);
        test::memory_console con;
        try {
            program_checksum(path, con.io());
            ADD_FAILURE() << "no fatal error";
        } catch (const fatal_error& e) {
            EXPECT_EQ(std::string(e.message()), "File " + path + " cannot be opened\n");
        }
        // The message travels in the exception; the console gets nothing, not even the first dot.
        EXPECT_EQ(con.out(), "");
        EXPECT_EQ(con.err(), "");
    }
}

}  // namespace
}  // namespace tol
