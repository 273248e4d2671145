// Code streams that attack the expander: codes above the next free code,
// references to the entry being defined right after a clear code, clear
// after clear, codes that use entries no stream has defined (257, 258 and
// 256 as prefixes of the zero-filled table), clear codes at width changes,
// the longest string, the full table, loops and cut streams. Each runs as a
// compressed file member and as a compressed display member through tolex.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/hostile/hostile_fixture.h"
#include "tests/support/code_streams.h"
#include "tests/support/param_name.h"
#include "tests/support/archive_writer.h"
#include "tests/support/lzw_encoder.h"

namespace tol::test {
namespace {

namespace w = writer;
using namespace std::string_literals;

// A stream runs as a compressed file member and again as a compressed
// display member: both write the same bytes and end the same way.
class expansion_fixture : public hostile_fixture {
protected:
    void check(const w::bytes& stream, const std::string& output, const std::string& message) {
        put_archive(archive_of({w::member{"out", 'L', 0, stream, std::nullopt, true}}));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{message.empty() ? 0 : 1, banner_on_stdout(), message}));
        EXPECT_EQ(read_file("out"), output);
        if (message.empty()) {
            EXPECT_EQ(extracted(), std::vector<std::string>{"out"});
        } else {
            // A failed expansion leaves its temporary file, which holds
            // exactly the member data.
            const std::vector<std::string> temps = temp_files();
            ASSERT_EQ(temps.size(), 1u);
            EXPECT_EQ(read_file(temps[0]), std::string(stream.begin(), stream.end()));
            std::filesystem::remove(temps[0]);
        }
        std::filesystem::remove("out");

        put_archive(archive_of({w::member{"show", 'D', 0, stream, std::nullopt, true}}));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{message.empty() ? 0 : 1, banner_on_stdout() + crlf(output), message}));
        const std::vector<std::string> temps = temp_files();
        EXPECT_EQ(temps.size(), message.empty() ? 0u : 1u);
        for (const std::string& name : temps) std::filesystem::remove(name);
    }
};

// The hand-made streams, worked out by hand, through the whole program.
class hostile_code_table : public expansion_fixture, public ::testing::WithParamInterface<code_stream_case> {};

TEST_P(hostile_code_table, ExpandsAsWorkedOut) {
    const code_stream_case& c = GetParam();
    check(w::pack_codes(c.codes), c.output, std::string(c.failure));
}

INSTANTIATE_TEST_SUITE_P(worked_out, hostile_code_table, ::testing::ValuesIn(hand_made_code_streams()),
                         [](const ::testing::TestParamInfo<code_stream_case>& param) {
                             return param_name(param.index, param.param.name);
                         });

// The widths a writer uses: code number n has the bit length of 257 + n.
unsigned scheduled_width(unsigned number) {
    return number + 257 >= 2048 ? 12 : number + 257 >= 1024 ? 11 : number + 257 >= 512 ? 10 : 9;
}

std::vector<std::pair<std::uint16_t, unsigned>> with_schedule(const std::vector<std::uint16_t>& codes) {
    std::vector<std::pair<std::uint16_t, unsigned>> out;
    unsigned number = 0;
    for (const std::uint16_t code : codes) {
        out.emplace_back(code, scheduled_width(++number));
        if (code == 256) number = 0;
    }
    return out;
}

using hostile_code_stream = expansion_fixture;

// A clear code that stands right where the width has just grown is read
// with the new width, and the code after it with 9 bits again.
TEST_F(hostile_code_stream, ClearCodeRightAfterEachWidthChange) {
    for (const unsigned before : {254u, 766u, 1790u}) {
        SCOPED_TRACE(before);
        std::vector<std::uint16_t> codes(before, 65);
        for (const std::uint16_t c : std::initializer_list<std::uint16_t>{256, 66, 259, 258}) codes.push_back(c);
        const auto packed = with_schedule(codes);
        ASSERT_EQ(packed[before].second, before == 254 ? 10u : before == 766 ? 11u : 12u);
        check(w::pack_codes_with_widths(packed), std::string(before, 'A') + "BBB", "");
    }
}

// A clear code written with the old 9-bit width where 10 bits are due is
// read as 512, the next free code (AA), and the stream goes on from the
// wrong bit: 266 (AA), then 16 from the end code's last bits and the
// padding, then the data runs out.
TEST_F(hostile_code_stream, ClearCodeWithTheStaleWidth) {
    std::vector<std::pair<std::uint16_t, unsigned>> codes(254, {65, 9});
    for (const std::uint16_t c : std::initializer_list<std::uint16_t>{256, 66, 258}) codes.emplace_back(c, 9);
    check(w::pack_codes_with_widths(codes), std::string(258, 'A') + "\x10", "Premature end of data\n");
}

// Entries 259 to 4094 each one byte longer than the one before: entry 4094
// stands for 3837 bytes, the longest string a stream can define; once the
// table is full, 4095 is that string and one more byte.
TEST_F(hostile_code_stream, LongestStringAndTheCodeAboveAFullTable) {
    std::vector<std::uint16_t> codes = {65};
    for (unsigned c = 259; c <= 4094; ++c) codes.push_back(static_cast<std::uint16_t>(c));
    for (const std::uint16_t c : std::initializer_list<std::uint16_t>{4094, 4095, 258}) codes.push_back(c);
    const std::size_t chain = 3837u * 3838u / 2u;  // 1 + 2 + ... + 3837
    check(w::pack_codes(codes), std::string(chain + 3837 + 3838, 'A'), "");
}

// A stream that fills the table and goes on with 12-bit codes and no clear
// code decodes exactly, as does one that clears each time the table is full.
TEST_F(hostile_code_stream, FullTableWithAndWithoutClearCodes) {
    const w::bytes data = random_letters(60000, 5);
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        const std::vector<std::uint16_t> codes = w::lzw_codes(data, {.clear_when_full = clear});
        ASSERT_GT(codes.size(), 3836u * 2);  // the table fills more than once
        check(w::lzw_compress(data, {.clear_when_full = clear}), std::string(data.begin(), data.end()), "");
    }
}

// Cut inside a code: the codes that are whole are expanded, the one that is
// cut is not, and the reader reports the end of the data.
TEST_F(hostile_code_stream, CutInsideACode) {
    const w::bytes whole = w::pack_codes(std::vector<std::uint16_t>{65, 66, 67, 258});  // 36 bits, 5 bytes
    ASSERT_EQ(whole.size(), 5u);
    check(w::bytes(whole.begin(), whole.begin() + 4), "ABC", "Premature end of data\n");
    check(w::bytes(whole.begin(), whole.begin() + 3), "AB", "Premature end of data\n");
    check(w::bytes(whole.begin(), whole.begin() + 1), "", "Premature end of data\n");
}

// A stream of exactly one full block with no end code, and an empty one.
TEST_F(hostile_code_stream, FullBlockWithoutEndCodeAndEmptyStream) {
    const w::bytes zeros(4096, 0);
    // 4096 bytes of zero bits: 3640 codes of value 0 (the widths grow with
    // them), and the next code needs a byte past the block.
    std::size_t bits = 0;
    std::size_t count = 0;
    for (unsigned n = 1;; ++n) {
        const unsigned width = scheduled_width(n);
        if (bits + width > 4096 * 8) break;
        bits += width;
        ++count;
    }
    // Code 1 is the byte 0; each later 0 is the byte 0 too.
    check(zeros, std::string(count, '\0'), "End of data\n");
    check(w::bytes{}, "", "Premature end of data\n");
}

// A long compressed member between two others, deep enough into the archive
// that its data is no longer in any buffer when it is done. With bytes after
// its end code the next member is found where the stored length says; cut
// before its end code, it leaves a temporary file with exactly its data.
TEST_F(hostile_code_stream, LongMemberAmongOthers) {
    const w::bytes first = random_letters(200000, 12);
    const w::bytes text = random_letters(200000, 11);
    const w::bytes stream = w::lzw_compress(text);
    ASSERT_GT(stream.size(), 2u * 32768);
    w::bytes trailed = stream;
    trailed.insert(trailed.end(), 40000, 0x5A);  // never read by the expander
    const w::bytes cut(stream.begin(), stream.end() - 3);

    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        const w::bytes& data = whole ? trailed : cut;
        put_archive(archive_of({w::stored_file("first", first), w::member{"long", 'L', 0, data, std::nullopt, true},
                                w::stored_file("last", w::to_bytes("last\n"))}));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{whole ? 0 : 1, banner_on_stdout(), whole ? "" : "Premature end of data\n"}));
        EXPECT_EQ(read_file("first"), std::string(first.begin(), first.end()));
        const std::string expanded = read_file("long");
        if (whole) {
            EXPECT_EQ(expanded, std::string(text.begin(), text.end()));
            EXPECT_EQ(read_file("last"), "last\n");
            EXPECT_EQ(extracted(), (std::vector<std::string>{"first", "last", "long"}));
        } else {
            EXPECT_EQ(expanded, std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(expanded.size())));
            const std::vector<std::string> temps = temp_files();
            ASSERT_EQ(temps.size(), 1u);
            EXPECT_EQ(read_file(temps[0]), std::string(data.begin(), data.end()));
            std::vector<std::string> left = {"first", "long", temps[0]};
            std::sort(left.begin(), left.end());
            EXPECT_EQ(extracted(), left);
        }
        for (const std::string& name : extracted()) std::filesystem::remove(name);
    }
}

}  // namespace
}  // namespace tol::test
