// The production expander against the plain reference expander, on many
// well-formed, random, damaged and hostile code streams. One expander and one
// reference table serve a whole sequence of streams, so entries left behind by
// one stream (or from before a clear code) are read by the next exactly as the
// plain algorithm reads them; any caching in the production expander that
// does not fall back correctly shows up as a byte or message difference.
//
// Built twice: against the expander as tolex has it, and as the
// self-extracting stub compiles it (its compact paths, for size).
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tests/expand/differential.h"

namespace tol::test::differential {
namespace {

// Six sequences of 250 streams each, one test apiece, so that they run side
// by side and none takes long under the sanitizers.
constexpr int sequence_count = 6;
constexpr int streams_per_sequence = 250;

class SequenceShard : public ::testing::TestWithParam<int> {};

TEST_P(SequenceShard, SequencesOfStreamsMatchTheReferenceByteForByte) {
    comparer both;
    stream_generator generate(20240611u + static_cast<unsigned>(GetParam()));
    std::size_t failures_seen = 0;
    for (int i = 0; i < streams_per_sequence; ++i) {
        const bytes stream = generate.any();
        const bool text = generate.random().below(4) == 0;
        bytes lead(generate.random().below(3) == 0 ? generate.random().below(70000) : 0);
        for (auto& b : lead) b = generate.random().byte();
        const std::string difference = both.compare(stream, text, lead);
        ASSERT_EQ(difference, "") << "stream " << i;
        if (!both.reference().failure.empty()) ++failures_seen;
    }
    // The mix must have reached the failures as well as the clean ends: more
    // than one stream in fifteen fails.
    EXPECT_GT(failures_seen * 15, static_cast<std::size_t>(streams_per_sequence));
}

INSTANTIATE_TEST_SUITE_P(ExpanderDifferential, SequenceShard, ::testing::Range(0, sequence_count));

// Every block boundary case of the reader: the end code on the last bit of a
// block (with and without bytes after it), streams that stop just before, on
// or after a boundary, and streams of random lengths.
TEST(ExpanderDifferential, BlockBoundariesMatchTheReferenceAndReadOnlyNeededBlocks) {
    comparer both;
    stream_generator generate(7);
    struct boundary_case {
        std::size_t blocks;  // the end code ends on the last bit of this many blocks
        long change;         // bytes added (positive) or cut (negative) after packing
        bool drop_end_code;  // the last code becomes a byte code instead
    };
    const boundary_case cases[] = {
        {1, 0, false}, {1, 1, false}, {1, 4096, false}, {1, -1, false}, {1, 0, true},
        {2, 0, false}, {2, 3, false}, {2, -1, false}, {2, 0, true}, {3, 0, false}, {3, 0, true},
    };
    for (const boundary_case& c : cases) {
        bytes stream = writer::pack_codes(generate.codes_ending_on_block(c.blocks, !c.drop_end_code));
        ASSERT_EQ(stream.size(), c.blocks * code_reader::block_size);
        if (c.change > 0) stream.resize(stream.size() + static_cast<std::size_t>(c.change), 0x5A);
        if (c.change < 0) stream.resize(stream.size() - static_cast<std::size_t>(-c.change));
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, change " << c.change);
        ASSERT_EQ(both.compare(stream), "");
        if (both.reference().failure.empty()) {
            EXPECT_EQ(both.production().reads, c.blocks);
        }
        // A stream with no end code on a full block asks for one more block.
        if (c.drop_end_code) {
            EXPECT_EQ(both.reference().failure, "End of data\n");
            EXPECT_EQ(both.production().reads, c.blocks + 1);
        }
    }
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint16_t> codes;
        const std::size_t n = 3000 + generate.random().below(5000);
        for (std::size_t k = 0; k < n; ++k) codes.push_back(static_cast<std::uint16_t>(generate.random().below(256)));
        codes.push_back(258);
        bytes stream = writer::pack_codes(codes);
        if (generate.random().below(2) == 0) {
            const std::size_t cut = 4096 * (1 + generate.random().below(2)) + generate.random().below(5) - 2;
            stream.resize(std::min(cut, stream.size()));
        }
        ASSERT_EQ(both.compare(stream), "") << i;
        if (both.reference().failure.empty()) {
            std::size_t bits = 0;
            for (std::size_t k = 0; k < codes.size(); ++k) bits += writer::code_width(static_cast<unsigned>(k + 1));
            ASSERT_EQ(both.production().reads, (bits + 32767) / 32768) << i;
        }
    }
}

// With the table full, code 4095 is never defined: it expands as the
// previous string plus its first character, and used again as the previous
// code it brings in whatever its entry holds.
TEST(ExpanderDifferential, CodesAtAndAfterAFullTableMatchTheReference) {
    comparer both;
    stream_generator generate(1);
    const std::vector<std::vector<std::uint16_t>> tails = {
        {65, 4095, 4095, 258}, {65, 4095, 66, 4095, 258}, {4095, 4095, 4095, 258}, {300, 4095, 4094, 258},
        {65, 4094, 4095, 258}, {4094, 4095, 4094, 4095, 258},
    };
    for (const auto& tail : tails) {
        for (const std::uint16_t filler : {std::uint16_t{65}, std::uint16_t{0}}) {
            ASSERT_EQ(both.compare(generate.full_table_then(tail, filler)), "") << tail.size() << " " << filler;
        }
    }
}

// Every encoder policy, streams long enough that the table fills, clears or
// freezes several times, in binary and text mode, on one table.
TEST(ExpanderDifferential, EveryEncoderPolicyMatchesTheReference) {
    comparer both;
    stream_generator generate(99);
    for (const policy& p : policies) {
        for (int i = 0; i < 4; ++i) {
            const bytes stream = writer::lzw_compress(generate.data(150000 + generate.random().below(150000)), p.options);
            ASSERT_EQ(both.compare(stream, i % 2 == 1), "") << p.name << " " << i;
            ASSERT_EQ(both.reference().failure, "") << p.name;
        }
    }
}

// Outputs of many windows: a frozen table's strings leave the window and
// come back through their chains, entries of a generation straddle a slide,
// and damage far into the stream meets all of that. One test per encoder
// policy.
class LongStreams : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongStreams, AcrossManyWindowSlidesMatchTheReference) {
    comparer both;
    stream_generator generate(4242 + GetParam());
    const policy& p = policies[GetParam()];
    for (const bool damaged : {false, true}) {
        bytes stream = writer::lzw_compress(generate.data(1500000), p.options);
        if (damaged) {
            const std::size_t bit = stream.size() * 6 + generate.random().below(stream.size() * 2);
            stream[bit / 8] = static_cast<unsigned char>(stream[bit / 8] ^ (0x80u >> bit % 8));
        }
        ASSERT_EQ(both.compare(stream, damaged), "") << p.name << (damaged ? ", damaged" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(ExpanderDifferential, LongStreams, ::testing::Range(std::size_t{0}, std::size(policies)),
                         [](const ::testing::TestParamInfo<std::size_t>& param) { return std::string(policies[param.param].name); });

}  // namespace
}  // namespace tol::test::differential
