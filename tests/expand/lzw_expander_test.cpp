#include <gtest/gtest.h>

#include <numeric>

#include "tests/expand/expand_harness.h"
#include "tests/support/reference_expander.h"
#include "tests/support/lzw_encoder.h"

namespace tol::test {
namespace {

class ExpandVector : public ::testing::TestWithParam<code_stream_case> {};

TEST_P(ExpandVector, WritesTheBytesOfTheCodes) {
    const code_stream_case& c = GetParam();
    const bytes stream = pack_scheduled(c.codes);
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, stream);
    EXPECT_EQ(result.output, to_bytes(c.output));
    EXPECT_EQ(result.failure, c.failure);

    // A second run of the same stream on the same expander: what the first
    // left in the table changes nothing.
    const expansion again = expand_with(*expander, stream);
    EXPECT_EQ(again.output, result.output);
    EXPECT_EQ(again.failure, result.failure);
}

INSTANTIATE_TEST_SUITE_P(Codes, ExpandVector, ::testing::ValuesIn(hand_made_code_streams()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ExpandStream, MatchesTheKnownBitsOfTheFirstVector) {
    // 65, 258 at 9 bits each, most significant bit first.
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, bytes{0x20, 0xC0, 0x80});
    EXPECT_EQ(result.output, to_bytes("A"));
    EXPECT_EQ(result.failure, "");
}

// Distinct-looking literals, so that a code read with a wrong width shows.
std::vector<std::uint16_t> literals(std::size_t count) {
    std::vector<std::uint16_t> codes;
    for (std::size_t i = 0; i < count; ++i) codes.push_back(static_cast<std::uint16_t>((i * 37 + 11) % 256));
    return codes;
}

bytes letters_of(std::span<const std::uint16_t> codes) { return bytes(codes.begin(), codes.end()); }

TEST(ExpandStream, WidthGrowsAtCodeNumbers255And767And1791) {
    for (const unsigned switch_at : {255u, 767u, 1791u}) {
        // The last code before the switch, the first at the new width, and
        // the end code as the first code at the new width.
        for (const unsigned end_number : {switch_at - 1, switch_at, switch_at + 1}) {
            std::vector<std::uint16_t> codes = literals(end_number - 1);
            codes.push_back(258);
            std::vector<coded> packed = with_schedule(codes);
            EXPECT_EQ(packed[switch_at - 2].second + (end_number >= switch_at ? 1 : 0), packed.back().second);
            const auto expander = make_expander();
            const expansion result = expand_with(*expander, pack_bits(packed));
            EXPECT_EQ(result.failure, "") << switch_at << " " << end_number;
            EXPECT_EQ(result.output, letters_of(std::span(codes).first(codes.size() - 1))) << switch_at << " " << end_number;
        }
    }
}

TEST(ExpandStream, WriterScheduleIsTheExpandersSchedule) {
    // The writer's own packing of a stream that crosses every width.
    std::vector<std::uint16_t> codes = literals(2500);
    codes.push_back(258);
    EXPECT_EQ(writer::pack_codes(codes), pack_scheduled(codes));
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, writer::pack_codes(codes));
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.output.size(), 2500u);
}

TEST(ExpandStream, ClearCodeTakesTheWidthInForceAndRestartsAtNine) {
    // Clear codes at 10, 11 and 12 bits; after each the count restarts, so a
    // second long run crosses the same widths again.
    std::vector<std::uint16_t> codes;
    bytes expected;
    for (const std::size_t run : {300u, 1000u, 2000u, 5u}) {
        const std::vector<std::uint16_t> part = literals(run);
        codes.insert(codes.end(), part.begin(), part.end());
        codes.push_back(256);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    codes.insert(codes.end(), {'z', 259, 258});
    expected.insert(expected.end(), {'z', 'z', 'z'});
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, pack_scheduled(codes));
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.output, expected);
}

TEST(ExpandStream, FullTableKeepsCodingAtTwelveBits) {
    // Literals 1 to 3837 define entry 257 + n as the pair of literals n-1
    // and n, the last being 4094. After that no entry is defined any more:
    // 4095 stays above the next free code and stands for the previous
    // string plus its first character.
    const std::vector<std::uint16_t> lit = literals(3837);
    std::vector<std::uint16_t> codes = lit;
    const auto pair = [&](unsigned entry) { return bytes{static_cast<unsigned char>(lit[entry - 259]), static_cast<unsigned char>(lit[entry - 258])}; };
    bytes expected = letters_of(lit);
    const auto append = [&](const bytes& b) { expected.insert(expected.end(), b.begin(), b.end()); };
    codes.push_back(4094);
    append(pair(4094));
    codes.push_back(259);
    append(pair(259));
    codes.push_back(4095);
    append(pair(259));
    expected.push_back(static_cast<unsigned char>(lit[0]));
    codes.push_back('x');
    expected.push_back('x');
    for (unsigned entry = 3000; entry < 3100; ++entry) {
        codes.push_back(static_cast<std::uint16_t>(entry));
        append(pair(entry));
    }
    codes.push_back(0xAB);
    expected.push_back(0xAB);
    codes.push_back(258);

    const std::vector<coded> packed = with_schedule(codes);
    ASSERT_EQ(packed[3836].second, 12u);
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, pack_bits(packed));
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.output, expected);
}

TEST(ExpandStream, CodesAboveAFullTableAgreeWithTheReference) {
    // With the table full, 4095 is the previous string plus its first
    // character; after 4095 itself, the previous string is that of entry
    // 4095, which nothing defines: both expanders must read it from the
    // table alike. Long strings before make the destination flush in between.
    for (const std::size_t long_strings : {std::size_t{0}, std::size_t{40}}) {
        std::vector<std::uint16_t> codes = {'A'};
        for (unsigned code = 259; code <= 4094; ++code) codes.push_back(static_cast<std::uint16_t>(code));
        for (std::size_t i = 0; i < long_strings; ++i) codes.push_back(4094);
        codes.insert(codes.end(), {4095, 4095, 4095, 'b', 4095, 4000, 4095, 4095, 258});
        const bytes stream = pack_scheduled(codes);
        const auto expander = make_expander();
        reference::string_table table;
        for (int run = 0; run < 2; ++run) {
            const expansion result = expand_with(*expander, stream);
            const reference::expansion expected = reference::expand(stream, table);
            EXPECT_EQ(result.failure, expected.failure) << long_strings << " " << run;
            EXPECT_TRUE(result.output == expected.output) << long_strings << " " << run;
        }
    }
}

TEST(ExpandStream, CompressedDataFillingTheTableRoundTrips) {
    random_bits random(7);
    bytes data(200000);
    for (auto& b : data) b = static_cast<unsigned char>('a' + random.below(random.below(2) ? 4 : 26));
    for (const bool clear_when_full : {false, true}) {
        const std::vector<std::uint16_t> codes = writer::lzw_codes(data, {clear_when_full});
        ASSERT_GT(codes.size(), 3 * 3837u);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 256) > 0, clear_when_full);
        const auto expander = make_expander();
        const expansion result = expand_with(*expander, writer::pack_codes(codes));
        EXPECT_EQ(result.failure, "");
        EXPECT_TRUE(result.output == data) << "clear_when_full " << clear_when_full;
    }
}

TEST(ExpandStream, RunOfNineHundredEqualBytes) {
    const bytes data(900, 'q');
    const std::vector<std::uint16_t> codes = writer::lzw_codes(data);
    // The fixture is what it claims: after the first code each code is the
    // next free one (except perhaps the last before the end code).
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes.front(), 'q');
    for (std::size_t i = 1; i + 2 < codes.size(); ++i) EXPECT_EQ(std::size_t{codes[i]}, 258 + i) << i;
    EXPECT_EQ(codes.back(), 258);

    const auto expander = make_expander();
    const expansion result = expand_with(*expander, writer::pack_codes(codes));
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.output, data);
}

TEST(ExpandStream, BytesAfterTheEndCodeAreIgnored) {
    const bytes data = to_bytes("member data\nwith a tail after its end code\n");
    const bytes stream = writer::lzw_compress(data);
    for (const std::size_t tail : {std::size_t{1}, std::size_t{3}, std::size_t{5000}, std::size_t{20000}}) {
        for (const unsigned filler : {0x00u, 0xFFu, 0x81u}) {
            bytes padded = stream;
            padded.insert(padded.end(), tail, static_cast<unsigned char>(filler));
            counting_source source(padded);
            const auto expander = make_expander();
            const expansion result = expand_with(*expander, source);
            EXPECT_EQ(result.failure, "") << tail;
            EXPECT_EQ(result.output, data) << tail;
            EXPECT_EQ(source.reads(), 1u) << tail;
        }
    }
}

TEST(ExpandStream, LongestLegalStringsFitTheStack) {
    // 65, 259, 260, ..., 4094: every code is the next free one, so entry x
    // is x - 257 letters long and 4094 the longest string of all, 3837
    // letters. Then 4094 itself, and 4095, the previous string plus one
    // letter: 3838 places on the stack.
    std::vector<std::uint16_t> codes = {'A'};
    std::size_t letters = 1;
    for (unsigned code = 259; code <= 4094; ++code) {
        codes.push_back(static_cast<std::uint16_t>(code));
        letters += code - 257;
    }
    codes.insert(codes.end(), {4094, 4095, 258});
    letters += 3837 + 3838;

    const auto expander = make_expander();
    const expansion result = expand_with(*expander, pack_scheduled(codes));
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.output.size(), letters);
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), 'A'), static_cast<std::ptrdiff_t>(letters));
}

TEST(ExpandStream, OverflowWritesNothingOfTheFailingString) {
    // 'B', 259, ..., 399 build strings of 1 to 142 letters. 401 is above the
    // next free code 400: the previous string plus a letter, 143 letters.
    // The 'B' after it defines entry 401 with 401 itself as prefix, so the
    // 401 that follows loops; all written before it stays written.
    std::vector<std::uint16_t> codes = {'B'};
    std::size_t letters = 1;
    for (unsigned code = 259; code <= 399; ++code) {
        codes.push_back(static_cast<std::uint16_t>(code));
        letters += code - 257;
    }
    codes.insert(codes.end(), {401, 'B', 401, 258});
    letters += 143 + 1;

    const bytes stream = pack_scheduled(codes);
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, stream);
    EXPECT_EQ(result.failure, stack_overflow);
    EXPECT_EQ(result.output, bytes(letters, 'B'));
    reference::string_table table;
    EXPECT_EQ(reference::expand(stream, table).output, result.output);
}

TEST(ExpandStream, TextModeDestinationTranslatesLineFeeds) {
    // Line ends inside strings built on the reverse stack go through the
    // destination's put like every other byte.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line\n\n" + std::to_string(i % 7) + "\n";
    std::string expected;
    for (const char c : text) expected += c == '\n' ? "\r\n" : std::string(1, c);
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, writer::lzw_compress(to_bytes(text)), true);
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.output, to_bytes(expected));
}

TEST(ExpandStream, AppendsToWhatTheDestinationAlreadyHolds) {
    // Strings go after the bytes already buffered, whatever room is left.
    random_bits random(11);
    bytes data;
    while (data.size() < 300000) {
        const std::size_t run = 1 + random.below(3000);
        data.insert(data.end(), run, static_cast<unsigned char>('a' + random.below(3)));
        data.push_back(random.byte());
    }
    const bytes stream = writer::lzw_compress(data);
    const auto expander = make_expander();
    for (const std::size_t already : {std::size_t{1}, std::size_t{4000}, std::size_t{60000},
                                      out_stream::buffer_size - 4016, out_stream::buffer_size - 1,
                                      out_stream::buffer_size}) {
        for (const bool text_mode : {false, true}) {
            const expansion result = expand_with(*expander, stream, text_mode, already);
            EXPECT_EQ(result.failure, "") << already;
            EXPECT_TRUE(result.output == after_already(already, text_mode ? crlf(data) : data))
                << already << (text_mode ? " text" : " binary");
        }
    }
}

// Records the size of every write it takes.
class write_sizes final : public byte_sink {
public:
    void write(const unsigned char* data, std::size_t size) override {
        sizes.push_back(size);
        received.insert(received.end(), data, data + size);
    }
    std::vector<std::size_t> sizes;
    bytes received;
};

TEST(ExpandStream, LongOutputReachesAFileInLargeWholePages) {
    // A file takes whole pages fastest, and each write is a system call: a
    // long member goes out in large blocks of whole pages, with no short
    // write to top up a part page between them, and only the last one ends
    // anywhere.
    random_bits random(21);
    bytes data(3000000);
    for (auto& b : data) b = static_cast<unsigned char>('a' + random.below(random.below(4) == 0 ? 26 : 3));
    const auto expander = make_expander();
    for (const bool clears : {false, true}) {
        const bytes stream = writer::lzw_compress(data, {.clear_when_full = clears});
        write_sizes sink;
        {
            out_stream out(sink, false);
            memory_source source(stream);
            ASSERT_EQ(expander->expand_stream(source, out), expand_status::ok);
            out.flush();
        }
        ASSERT_TRUE(sink.received == data);
        ASSERT_GE(sink.sizes.size(), 2u);
        for (std::size_t i = 0; i + 1 < sink.sizes.size(); ++i) {
            EXPECT_EQ(sink.sizes[i] % out_stream::page_size, 0u) << i;
            EXPECT_GE(sink.sizes[i], out_stream::buffer_size) << i;
        }
    }
}

// Takes `allowed` writes, then fails each one as a full disk does.
class failing_sink final : public byte_sink {
public:
    explicit failing_sink(std::size_t allowed) : allowed_(allowed) {}
    void write(const unsigned char* data, std::size_t size) override {
        if (allowed_ == 0) throw fatal_error("Cannot write file OUT\n");
        --allowed_;
        received.insert(received.end(), data, data + size);
    }
    bytes received;

private:
    std::size_t allowed_;
};

TEST(ExpandStream, FailingDestinationStopsTheStreamWithItsOwnMessage) {
    random_bits random(5);
    // Long enough that the stream still has writes to make after the
    // allowed ones, also when the window's blocks go straight to the sink.
    bytes data(1000000);
    for (auto& b : data) b = static_cast<unsigned char>('a' + random.below(random.below(8) == 0 ? 26 : 2));
    const bytes stream = writer::lzw_compress(data);
    for (const std::size_t allowed : {0u, 1u, 3u}) {
        for (const bool text_mode : {false, true}) {
            failing_sink sink(allowed);
            auto destination = std::make_unique<out_stream>(sink, text_mode);
            memory_source source(stream);
            const auto expander = make_expander();
            try {
                (void)expander->expand_stream(source, *destination);
                FAIL() << "the failing write went unnoticed";
            } catch (const fatal_error& error) {
                EXPECT_EQ(std::string(error.message()), "Cannot write file OUT\n");
            }
            destination.reset();  // drains quietly, as at the end of a failed run
            const bytes want = text_mode ? crlf(data) : data;
            ASSERT_LE(sink.received.size(), want.size());
            EXPECT_TRUE(std::equal(sink.received.begin(), sink.received.end(), want.begin())) << allowed;
            EXPECT_EQ(sink.received.empty(), allowed == 0);
        }
    }
}

}  // namespace
}  // namespace tol::test
