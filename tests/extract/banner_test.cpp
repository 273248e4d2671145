/*
 * Checks how banner tables are packed and printed. A table holds the first character code, then
 * the differences between neighbours, then 300 as the end mark; printing adds the entries up and
 * writes the low byte of each sum. The tests unpack through a console held in memory, first with
 * small tables and then with the program's own banner.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/banner.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_console.h"
#include "tests/support/program_runner.h"

namespace tol {
namespace {

using test::memory_console;

// The banner text a table unpacks to, as raw characters.
std::string unpack(std::span<const std::int16_t> table) {
    // The false turns off newline translation, so the bytes come back as they were printed.
    memory_console con("", false);
    print_banner_table(table, con.io(), false);
    return con.out();
}

TEST(banner_table, PackedTextUnpacksToItself) {
    static constexpr auto table = pack_banner("Az\x01\xff\x80 ~\n\x7f\x00\xfe x");
    const std::string expected("Az\x01\xff\x80 ~\n\x7f\x00\xfe x", 13);
    EXPECT_EQ(unpack(table), expected);
    // Each entry after the first is a difference of two 8-bit codes.
    EXPECT_EQ(table[0], 'A');
    EXPECT_EQ(table[3], 0xff - 0x01);
    EXPECT_EQ(table[4], 0x80 - 0xff);
    // Differences of two 8-bit codes lie between -255 and 255, so 300 cannot be mistaken for one.
    EXPECT_EQ(table.back(), 300);
}

TEST(banner_table, OneCharacterTextHasTwoEntries) {
    static constexpr auto table = pack_banner("!");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0], '!');
    EXPECT_EQ(table[1], 300);
    EXPECT_EQ(unpack(table), "!");
}

TEST(banner_table, OnlyALaterEntryOf300EndsTheText) {
    // Entry 0 of 300 prints its low byte, a comma, and the text goes on.
    const std::vector<std::int16_t> table = {300, 1, -2, 300, 5};
    // The sums are 300, 301 and 299, whose low bytes are 44, 45 and 43; the second 300 ends the
    // text before the 5.
    EXPECT_EQ(unpack(table), ",-+");
    // The running value wraps modulo 65536: -300 + 365 = 65.
    const std::vector<std::int16_t> wrapping = {-300, 365, 300};
    // The literal is split because a hex escape would take the A as another digit.
    EXPECT_EQ(unpack(wrapping), std::string("\xd4" "A", 2));
}

TEST(banner_table, EchoGoesToStandardErrorUntranslated) {
    const std::vector<std::int16_t> table = {'h', 'i' - 'h', '\n' - 'i', 300};
    memory_console quiet;
    print_banner_table(table, quiet.io(), false);
    EXPECT_EQ(quiet.out(), "hi\r\n");
    EXPECT_EQ(quiet.err(), "");

    memory_console echoed;
    print_banner_table(table, echoed.io(), true);
    EXPECT_EQ(echoed.out(), "hi\r\n");
    EXPECT_EQ(echoed.err(), "hi\n");
}

TEST(banner_table, ProgramBannerIsPrintedOnceAndNothingIsAdded) {
    memory_console raw("", false);
    print_banner(raw.io(), true);
    const std::string banner = raw.out();
    ASSERT_FALSE(banner.empty());
    EXPECT_EQ(banner, test::banner);
    EXPECT_EQ(raw.err(), banner);
    EXPECT_NE(banner.find("Tolvane"), std::string::npos);

    memory_console text;
    print_banner(text.io(), false);
    EXPECT_EQ(text.out(), test::crlf(banner));
    EXPECT_EQ(text.err(), "");
}

}  // namespace
}  // namespace tol
