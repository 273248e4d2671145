#include <gtest/gtest.h>

#include "expand/code_reader.h"
#include "tests/expand/expand_harness.h"
#include "tests/support/reference_expander.h"

namespace tol::test {
namespace {

constexpr std::size_t block = code_reader::block_size;

// The reader with a position of its own, as the expander holds one for each
// stream.
class stream_reader {
public:
    void start_stream() {
        reader_.start_stream();
        at_ = {};
    }
    std::uint16_t read_code(unsigned width, byte_source& source) { return reader_.read_code(width, source, at_); }
    code_reader::failure failed() const { return reader_.failed(); }

private:
    code_reader reader_;
    code_reader::position at_;
};

TEST(CodeReader, ReadsTheTwoNineBitCodesOfThreeBytes) {
    const bytes stream = {0x20, 0xC0, 0x80};
    memory_source source(stream);
    stream_reader reader;
    reader.start_stream();
    EXPECT_EQ(reader.read_code(9, source), 65);
    EXPECT_EQ(reader.read_code(9, source), 258);
}

TEST(CodeReader, CodeAtBitOffsetSevenTakesOneEightAndThreeBits) {
    // 12 + 11 ones leave the third byte with one bit untaken; the 12-bit
    // code 0x5A5 then takes that bit, all of byte 3 and the top 3 bits of
    // byte 4, and the 9-bit code after it starts at bit offset 3.
    const bytes stream = from_bits(
        "11111111 11111111 11111110"  // 0xFFF, 0x7FF, then the first bit of 0x5A5
        "10110100"                    // its whole middle byte
        "101"                         // its last three bits
        "10000000 1");                // 257
    ASSERT_EQ(stream.size(), 6u);
    EXPECT_EQ(stream[2], 0xFE);
    memory_source source(stream);
    stream_reader reader;
    reader.start_stream();
    EXPECT_EQ(reader.read_code(12, source), 0xFFF);
    EXPECT_EQ(reader.read_code(11, source), 0x7FF);
    EXPECT_EQ(reader.read_code(12, source), 0x5A5);
    EXPECT_EQ(reader.read_code(9, source), 257);
}

TEST(CodeReader, CodesOfMixedWidthsReadBackAcrossBlocks) {
    // Every width at every bit offset and across block ends; the stream is
    // followed by junk, and only the blocks that hold bits of a code may be
    // read, each with one request for a whole block.
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        random_bits random(seed);
        std::vector<coded> codes;
        const std::size_t count = 1 + random.below(12000);
        std::size_t bits = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned width = 9 + static_cast<unsigned>(random.below(4));
            codes.emplace_back(static_cast<std::uint16_t>(random.next() & ((1u << width) - 1)), width);
            bits += width;
        }
        bytes stream = pack_bits(codes);
        const std::size_t used = stream.size();
        for (std::size_t i = random.below(3 * block); i > 0; --i) stream.push_back(random.byte());

        counting_source source(stream);
        stream_reader reader;
        reader.start_stream();
        for (std::size_t i = 0; i < codes.size(); ++i) {
            ASSERT_EQ(reader.read_code(codes[i].second, source), codes[i].first) << "seed " << seed << " code " << i;
        }
        EXPECT_EQ(source.reads(), (used + block - 1) / block) << "seed " << seed << ", " << bits << " bits";
        for (const std::size_t size : source.requested) EXPECT_EQ(size, block);
    }
}

TEST(CodeReader, CodeEndingOnTheLastBitOfABlockReadsNoFurther) {
    // 2727 codes of 12 bits and 4 of 11 fill the first block to its last
    // bit; the next block is read only when the code after them begins.
    std::vector<coded> codes;
    for (unsigned i = 0; i < 2727; ++i) codes.emplace_back(static_cast<std::uint16_t>(i * 7 % 4096), 12);
    for (unsigned i = 0; i < 4; ++i) codes.emplace_back(static_cast<std::uint16_t>(0x7FF - i), 11);
    const std::size_t filling = codes.size();
    codes.emplace_back(0x1A5, 9);
    const bytes stream = pack_bits(codes);
    ASSERT_EQ(stream.size(), block + 2);

    counting_source source(stream);
    stream_reader reader;
    reader.start_stream();
    for (std::size_t i = 0; i < filling; ++i) ASSERT_EQ(reader.read_code(codes[i].second, source), codes[i].first);
    EXPECT_EQ(source.reads(), 1u);
    EXPECT_EQ(reader.read_code(9, source), 0x1A5);
    ASSERT_EQ(source.reads(), 2u);
    EXPECT_EQ(source.delivered[1], 2u);
}

TEST(CodeReader, NewStreamStartsAtItsOwnFirstByte) {
    stream_reader reader;

    // The first stream stops one bit into its second byte, with most of its
    // (short, hence last) block unread.
    bytes first = from_bits("11111111 1");
    first.resize(100, 0xFF);
    memory_source first_source(first);
    reader.start_stream();
    EXPECT_EQ(reader.read_code(9, first_source), 0x1FF);

    // The second stream is longer than a block: its first code comes from
    // its own first bit, and the block after its first is still read.
    std::vector<coded> codes;
    for (unsigned i = 0; i < 4000; ++i) codes.emplace_back(static_cast<std::uint16_t>(i % 1024), 10);
    const bytes second = pack_bits(codes);
    ASSERT_GT(second.size(), block);
    counting_source second_source(second);
    reader.start_stream();
    for (unsigned i = 0; i < 4000; ++i) ASSERT_EQ(reader.read_code(10, second_source), codes[i].first) << i;
    EXPECT_EQ(second_source.reads(), 2u);

    // A third, of one code, again from its own first bit.
    const bytes third = {0x20, 0xC0, 0x80};
    memory_source third_source(third);
    reader.start_stream();
    EXPECT_EQ(reader.read_code(9, third_source), 65);
}

TEST(CodeReader, ShortReadIsTheLastBlock) {
    // One read per block: a source that delivers less than a whole block has
    // nothing more, whatever it would give on another read.
    std::vector<coded> codes(2000, coded{0x155, 9});
    const bytes stream = pack_bits(codes);
    counting_source source(stream, 1000);
    stream_reader reader;
    reader.start_stream();
    const unsigned whole_codes = 1000 * 8 / 9;
    for (unsigned i = 0; i < whole_codes; ++i) ASSERT_EQ(reader.read_code(9, source), 0x155);
    EXPECT_EQ(reader.failed(), code_reader::failure::none);
    // Past the short block: the end code stands in for the missing one, and
    // the reader says why.
    EXPECT_EQ(reader.read_code(9, source), 258);
    EXPECT_EQ(reader.failed(), code_reader::failure::premature_end);
    EXPECT_EQ(source.reads(), 1u);
}

// Streams of 'A' literals and clear codes whose packed length is exactly
// `total_bits` bits: a first run of literals long enough to reach 10-bit
// codes, then (literal, clear) pairs of 9-bit codes, ended by the end code or
// by one more literal.
std::vector<std::uint16_t> exact_stream(std::size_t total_bits, bool end_code) {
    for (unsigned run = 1; run < 3000; ++run) {
        std::size_t head = 0;
        for (unsigned n = 1; n <= run + 1; ++n) head += writer::code_width(n);
        if (head >= total_bits || (total_bits - head) % 18 != 0) continue;
        const std::size_t pairs = (total_bits - head) / 18;
        std::vector<std::uint16_t> codes(run, 'A');
        codes.push_back(256);
        for (std::size_t i = 1; i < pairs; ++i) codes.insert(codes.end(), {'A', 256});
        codes.insert(codes.end(), {'A', static_cast<std::uint16_t>(end_code ? 258 : 'A')});
        return codes;
    }
    ADD_FAILURE() << "no stream of " << total_bits << " bits";
    return {};
}

// How many codes of a scheduled stream lie wholly within its first
// `available` bytes.
std::size_t codes_within(std::span<const std::uint16_t> codes, std::size_t available) {
    std::size_t bits = 0;
    std::size_t count = 0;
    for (const auto& [code, width] : with_schedule(codes)) {
        bits += width;
        if (bits > available * 8) break;
        ++count;
    }
    return count;
}

// The letters that a stream of exact_stream's kind writes before it needs a
// bit beyond the first `available` bytes.
std::size_t letters_within(std::span<const std::uint16_t> codes, std::size_t available) {
    const std::size_t count = codes_within(codes, available);
    return static_cast<std::size_t>(std::count(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(count), 'A'));
}

struct end_case {
    const char* name;
    std::size_t total_bits;
    bool end_code;
    std::size_t cut_to;  // keep only this many bytes; 0 keeps them all
    std::string_view failure;
    std::vector<std::size_t> delivered;  // bytes delivered by each read, in order
};

class CodeStreamEnd : public ::testing::TestWithParam<end_case> {};

TEST_P(CodeStreamEnd, ReadsOnlyWhatItNeedsAndStopsWithTheRightMessage) {
    const end_case& c = GetParam();
    const std::vector<std::uint16_t> codes = c.total_bits == 0 ? std::vector<std::uint16_t>{} : exact_stream(c.total_bits, c.end_code);
    bytes stream = pack_scheduled(codes);
    ASSERT_EQ(stream.size() * 8, c.total_bits);
    if (c.cut_to != 0) stream.resize(c.cut_to);

    counting_source source(stream);
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, source);

    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.output, bytes(letters_within(codes, stream.size()), 'A'));
    EXPECT_EQ(source.delivered, c.delivered);
    for (const std::size_t size : source.requested) EXPECT_EQ(size, block);

    reference::string_table table;
    const reference::expansion expected = reference::expand(stream, table);
    EXPECT_EQ(result.failure, expected.failure);
    EXPECT_EQ(result.output, expected.output);
}

const end_case end_cases[] = {
    {"empty_stream", 0, true, 0, premature_end, {0}},
    {"end_code_on_last_bit_of_block", block * 8, true, 0, "", {block}},
    {"full_block_without_end_code", block * 8, false, 0, end_of_data, {block, 0}},
    {"two_full_blocks_without_end_code", 2 * block * 8, false, 0, end_of_data, {block, block, 0}},
    {"end_code_in_byte_after_block", (block + 1) * 8, true, 0, "", {block, 1}},
    {"cut_inside_first_block", 2 * block * 8, true, 3001, premature_end, {3001}},
    {"cut_one_byte_into_second_block", 2 * block * 8, true, block + 1, premature_end, {block, 1}},
    {"cut_inside_second_block", 2 * block * 8, true, block + 1905, premature_end, {block, 1905}},
    {"cut_at_block_end", 2 * block * 8, true, block, end_of_data, {block, 0}},
    {"cut_one_byte_short", (block + 1) * 8, true, block, end_of_data, {block, 0}},
    {"first_block_one_byte_short", block * 8, true, block - 1, premature_end, {block - 1}},
    {"second_block_one_byte_short", 2 * block * 8, true, 2 * block - 1, premature_end, {block, block - 1}},
};

INSTANTIATE_TEST_SUITE_P(Boundaries, CodeStreamEnd, ::testing::ValuesIn(end_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CodeStreamEnd, EmptyStreamWritesNothing) {
    // Nothing reaches the destination, not even a byte of an earlier
    // stream's block.
    const auto expander = make_expander();
    const bytes before = pack_scheduled(std::vector<std::uint16_t>{'X', 'Y', 258});
    ASSERT_EQ(expand_with(*expander, before).output, to_bytes("XY"));
    const expansion result = expand_with(*expander, bytes{});
    EXPECT_EQ(result.failure, premature_end);
    EXPECT_TRUE(result.output.empty());
}

TEST(CodeStreamEnd, BytesOfAnEarlierStreamAreNeverTakenIntoACode) {
    // The first stream leaves its whole block behind; the second is the same
    // stream cut short. Were the reader to go on into the stale block, it
    // would find exactly the bytes that complete the second stream.
    std::vector<std::uint16_t> codes;
    for (unsigned i = 0; i < 600; ++i) codes.push_back(static_cast<std::uint16_t>('a' + i % 26));
    codes.push_back(258);
    const bytes whole = pack_scheduled(codes);
    ASSERT_LT(whole.size(), block);

    const auto expander = make_expander();
    const expansion full = expand_with(*expander, whole);
    ASSERT_EQ(full.failure, "");
    ASSERT_EQ(full.output.size(), 600u);

    for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{200}, whole.size() - 1}) {
        const bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const expansion result = expand_with(*expander, part);
        EXPECT_EQ(result.failure, premature_end) << cut;
        const std::size_t letters = codes_within(codes, cut);
        EXPECT_EQ(result.output, bytes(full.output.begin(), full.output.begin() + static_cast<std::ptrdiff_t>(letters)))
            << cut;
        reference::string_table table;
        EXPECT_EQ(result.output, reference::expand(part, table).output) << cut;
    }
}

TEST(CodeStreamEnd, TwoStreamsInARowEachStartFromTheirOwnFirstByte) {
    // Each stream ends mid-byte with bytes after it left in the block; the
    // next one must not start from there.
    const std::vector<std::vector<std::uint16_t>> streams = {
        {'H', 'i', 258},
        {'A', 259, 258},
        {'x', 256, 'y', 258},
        {'Q', 258},
    };
    const char* expected[] = {"Hi", "AAA", "xy", "Q"};
    const auto expander = make_expander();
    for (std::size_t i = 0; i < streams.size(); ++i) {
        bytes stream = pack_scheduled(streams[i]);
        stream.insert(stream.end(), 50, static_cast<unsigned char>(0xA5 + i));
        counting_source source(stream);
        const expansion result = expand_with(*expander, source);
        EXPECT_EQ(result.failure, "") << i;
        EXPECT_EQ(result.output, to_bytes(expected[i])) << i;
        EXPECT_EQ(source.reads(), 1u) << i;
    }
}

}  // namespace
}  // namespace tol::test
