/*
 * Checks the LZW expander by round trips and by agreement with a reference expander. Seeded
 * generators make the data, the writer compresses it under the differential policies, and the
 * expansion has to give the same bytes back. Damaged and random streams have no original to
 * compare with, so there the reference's result is the standard. The agreement tests run their
 * streams in sequences through one comparer, which makes the order of streams part of the test.
 * Seeds are constants or come from test parameters and loop counters, so a failing case can be
 * repeated with the same draws.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <tuple>

#include "tests/expand/differential.h"
#include "tests/expand/expand_harness.h"
#include "tests/support/reference_expander.h"
#include "tests/support/lzw_encoder.h"

namespace tol::test {
namespace {

// The numeric values enter the seed in RoundTrip, so reordering the enumerators changes the data
// generated there.
enum class data_kind { random, text, runs, all_equal, cycle };

const char* kind_name(data_kind kind) {
    switch (kind) {
    case data_kind::random: return "random";
    case data_kind::text: return "text";
    case data_kind::runs: return "runs";
    case data_kind::all_equal: return "all_equal";
    case data_kind::cycle: return "cycle";
    }
    // Reached only for a value outside the enumerators. The result becomes part of a test name,
    // and googletest accepts only letters, digits and underscores there, so a new kind needs a
    // case above.
    return "?";
}

// Appends exactly size bytes and leaves what out already holds alone. Words and runs are added
// whole and may pass the end, so the loops stop at or beyond it and the final resize cuts the
// excess: for text of size 2, "the" and its separator make 4 bytes, of which "th" stays.
void append_data(bytes& out, data_kind kind, std::size_t size, random_bits& random) {
    static constexpr std::string_view words[] = {
        "the", "archive", "member", "of", "a", "file", "and", "code", "stream", "table", "is", "to",
        "in", "written", "with", "bytes", "LZW", "DOS", "directory", "name", "time", "expander",
    };
    const std::size_t end = out.size() + size;
    out.reserve(end);
    switch (kind) {
    case data_kind::random:
        while (out.size() < end) out.push_back(random.byte());
        break;
    case data_kind::text:
        while (out.size() < end) {
            const std::string_view word = words[random.below(std::size(words))];
            out.insert(out.end(), word.begin(), word.end());
            // One word in 20 is followed by a newline, one by a comma, one by a full stop and the
            // other 17 by a space.
            const std::size_t r = random.below(20);
            out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
            if (r == 0 && random.below(3) == 0) out.push_back('\n');
        }
        break;
    case data_kind::runs:
        while (out.size() < end) {
            // A quarter of the runs draw their length from 1 to 5000, the others from 1 to 40. The
            // added 1 rules out an empty run, so each pass makes progress.
            const std::size_t length = 1 + random.below(random.below(4) == 0 ? 5000 : 40);
            out.insert(out.end(), length, random.byte());
        }
        break;
    case data_kind::all_equal:
        out.insert(out.end(), size, 0x5A);
        break;
    case data_kind::cycle:
        // The cast keeps the low 8 bits, so the values count 0 to 255 and start again at 0 for i =
        // 256. Counting starts at 0 for each call, whatever out holds already.
        for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(i));
        break;
    }
    out.resize(end);
}

// The generator is local to the call, so the bytes depend on the arguments alone. For all_equal
// and cycle the seed makes no difference.
bytes make_data(data_kind kind, std::size_t size, std::uint64_t seed) {
    random_bits random(seed);
    bytes out;
    append_data(out, kind, size, random);
    return out;
}

// Both the parameterized suite and the bulk test pick their kinds from this array; an enumerator
// not listed here is not used by either.
constexpr data_kind all_kinds[] = {data_kind::random, data_kind::text, data_kind::runs, data_kind::all_equal,
                                   data_kind::cycle};

class RoundTrip : public ::testing::TestWithParam<std::tuple<data_kind, std::size_t>> {};

TEST_P(RoundTrip, ExpandsWhatTheWriterCompressed) {
    const auto [kind, size] = GetParam();
    // The five kinds have values 0 to 4, less than the factor 31, so no two parameter pairs share
    // a seed: text of 256 bytes gets 256 * 31 + 1 = 7937.
    const bytes data = make_data(kind, size, size * 31 + static_cast<std::size_t>(kind));
    // One expander for all, as in a run: each stream's table is left for the
    // next to overwrite.
    const auto expander = make_expander();
    reference::string_table table;
    for (const differential::policy& policy : differential::policies) {
        const bytes stream = writer::lzw_compress(data, policy.options);
        const expansion result = expand_with(*expander, stream);
        ASSERT_EQ(result.failure, "") << policy.name;
        // Comparing inside ASSERT_TRUE makes a mismatch print the two sizes instead of the
        // contents, which can be a mebibyte long.
        ASSERT_TRUE(result.output == data) << policy.name << ": " << result.output.size() << " bytes for "
                                           << data.size();
        // The limit applies to the compressed size, not to the data, so large but repetitive data
        // can still go through the reference as well.
        if (stream.size() <= 256 * 1024) {
            const reference::expansion expected = reference::expand(stream, table);
            EXPECT_EQ(expected.failure, "");
            EXPECT_TRUE(expected.output == data);
        }
    }
}

// Five kinds by 16 sizes give 80 cases for each run, with names such as text_4096. The sizes lie
// on and next to powers of two, where an error by one would show.
INSTANTIATE_TEST_SUITE_P(
    SizesAndKinds, RoundTrip,
    ::testing::Combine(::testing::ValuesIn(all_kinds),
                       ::testing::Values(1, 2, 3, 4, 5, 255, 256, 257, 4095, 4096, 4097, 8191, 8192, 8193,
                                         100 * 1024, 1024 * 1024)),
    [](const auto& param_info) {
        return std::string(kind_name(std::get<0>(param_info.param))) + "_" + std::to_string(std::get<1>(param_info.param));
    });

// The one size that does not round trip: no data gives a stream without even an end code, and the
// expander reports that as a premature end with no output.
TEST(RoundTripEdges, EmptyDataHasNoStreamAndAnEmptyStreamFails) {
    EXPECT_TRUE(writer::lzw_compress(bytes{}).empty());
    const auto expander = make_expander();
    const expansion result = expand_with(*expander, bytes{});
    EXPECT_EQ(result.failure, premature_end);
    EXPECT_TRUE(result.output.empty());
}

TEST(RoundTripEdges, StreamsOfWholeBlocksNeedNoFurtherRead) {
    // Compressed streams of exactly 2, 3 and 4 blocks: the end code lies in
    // the last byte, so the reader stops after the last full block without
    // asking for another. (No stream of the writer is exactly one block: at
    // that length its codes are 12 bits wide without a clear code yet, and
    // 12-bit codes after the 11-bit ones leave stream lengths of 0 or 2
    // modulo 3 only.)
    for (const std::size_t blocks : {2u, 3u, 4u}) {
        const std::size_t target = blocks * 4096;
        bool found = false;
        for (std::uint64_t seed = 1; seed < 40 && !found; ++seed) {
            const bool clear_when_full = seed % 2 == 0;
            // Seeds 1 to 6 already pair both kinds of data with both clear settings: 2 and 4 are
            // random with clearing, 3 is text without and 6 is text with it.
            const bytes pool = make_data(seed % 3 == 0 ? data_kind::text : data_kind::random, 2 * target, seed);
            // The compressed size of a prefix grows with the prefix.
            std::size_t low = 1;
            std::size_t high = pool.size();
            // Searches for the shortest prefix whose stream has at least target bytes. For a
            // target of 8192 the pool has 16384 bytes and the first probe is 8192: too small a
            // stream moves low to 8193, otherwise high becomes 8192. If even the whole pool
            // compresses to less, low ends at the pool's size and the size check below rejects the
            // seed.
            while (low < high) {
                const std::size_t mid = (low + high) / 2;
                if (writer::lzw_compress(std::span(pool).first(mid), {clear_when_full}).size() < target) low = mid + 1;
                else high = mid;
            }
            const std::span<const unsigned char> data = std::span(pool).first(low);
            const bytes stream = writer::lzw_compress(data, {clear_when_full});
            // One more byte of data can carry the stream past the target without hitting it, so a
            // seed without an exact fit is dropped and the next one tried.
            if (stream.size() != target) continue;
            found = true;
            counting_source source(stream);
            const auto expander = make_expander();
            const expansion result = expand_with(*expander, source);
            EXPECT_EQ(result.failure, "") << blocks;
            EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), data.begin(), data.end())) << blocks;
            // A request made after the last full block would raise the count to blocks + 1.
            EXPECT_EQ(source.reads(), blocks);
        }
        // Without this check the test would pass with nothing compared when none of the seeds 1 to
        // 39 fits.
        EXPECT_TRUE(found) << "no compressed stream of " << target << " bytes";
    }
}

// Ten shards of 30 sequences, so that they can run side by side.
class ReferenceAgreement : public ::testing::TestWithParam<int> {};

TEST_P(ReferenceAgreement, DamagedAndRandomStreamsExpandLikeTheReference) {
    // Each sequence keeps one expander and one reference table, so what a
    // stream leaves in the table for the next is compared too.
    std::size_t streams = 0;
    std::size_t failures = 0;
    // Shard 0 takes sequences 1 to 30 and shard 9 takes 271 to 300, so the shards neither overlap
    // nor leave a gap.
    const std::uint64_t first = static_cast<std::uint64_t>(GetParam()) * 30 + 1;
    for (std::uint64_t sequence = first; sequence < first + 30; ++sequence) {
        differential::stream_generator generate(sequence * 0x51ED27);
        // A reference to the generator's own source: the draws below and the streams come from one
        // series, so an added or removed draw changes the rest of the sequence.
        random_bits& random = generate.random();
        differential::comparer both;
        for (int i = 0; i < 12; ++i, ++streams) {
            const std::size_t kind = random.below(3);
            const bytes stream = kind == 0   ? generate.meaningful_codes()
                                 : kind == 1 ? generate.mutated()
                                             : generate.random_bytes();
            // Now and then a text-mode destination, as for a display
            // member, or one that already holds bytes of its own.
            const bool text_mode = random.below(4) == 0;
            // The added 1 lets the draw reach buffer_size itself, so a destination whose buffer is
            // exactly full before the first byte is covered too.
            const std::size_t already = random.below(4) == 0 ? random.below(out_stream::buffer_size + 1) : 0;
            // An empty string means agreement. The test stops at the first difference, because
            // later streams would start from tables that may no longer match.
            ASSERT_EQ(both.compare(stream, text_mode, after_already(already, {})), "")
                << "sequence " << sequence << " stream " << i << (text_mode ? " in text mode" : "") << " after "
                << already;
            if (!both.reference().failure.empty()) ++failures;
        }
    }
    // The mix reaches both ends of a stream.
    EXPECT_GT(failures, streams / 5);
    // A shard runs 30 * 12 = 360 streams, so the two bounds accept 73 to 287 failures.
    EXPECT_LT(failures, streams * 4 / 5);
}

// Range leaves out its upper end, so the shards are 0 to 9.
INSTANTIATE_TEST_SUITE_P(Shards, ReferenceAgreement, ::testing::Range(0, 10));

// Runs only the reference, to show that the stream generator can produce each of the three
// failures; otherwise agreement on one of them might never be tried.
TEST(RandomStreamMix, ReachesEveryFailure) {
    std::size_t premature = 0;
    std::size_t end = 0;
    std::size_t overflow = 0;
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        differential::stream_generator generate(seed);
        // A new table for each seed keeps a result independent of the streams before it.
        reference::string_table table;
        const std::size_t kind = generate.random().below(3);
        const bytes stream = kind == 0   ? generate.meaningful_codes()
                             : kind == 1 ? generate.mutated()
                                         : generate.random_bytes();
        const std::string failure = reference::expand(stream, table).failure;
        // A comparison adds 0 or 1, and a stream that expands without failure adds to none of the
        // counts.
        premature += failure == premature_end;
        end += failure == end_of_data;
        overflow += failure == stack_overflow;
    }
    std::printf("premature %zu, end of data %zu, overflow %zu of 400\n", premature, end, overflow);
    EXPECT_GT(premature, 0u);
    EXPECT_GT(end, 0u);
    EXPECT_GT(overflow, 0u);
}

// One sequence of streams per case, so that they can run side by side.
class LargeOutputAgreement : public ::testing::TestWithParam<int> {};

TEST_P(LargeOutputAgreement, DamagedStreamsExpandLikeTheReference) {
    // Outputs of several windows' worth, damaged late, so that strings
    // written before the decoder's window slid are used after it, and in the
    // same run as text-mode streams; every encoder policy in turn.
    std::size_t failures = 0;
    const auto sequence = static_cast<std::uint64_t>(GetParam());
    random_bits random(sequence * 0xC0FFEE);
    differential::comparer both;
    for (int i = 0; i < 6; ++i) {
        const data_kind kind = random.below(2) == 0 ? data_kind::runs : data_kind::text;
        const bytes data = make_data(kind, 100000 + random.below(300000), random.next());
        // Sequence 1 starts with the policy at index 1, and each further stream moves on by one,
        // wrapping at the end of the array.
        const auto& policy = differential::policies[(sequence + static_cast<std::uint64_t>(i)) % std::size(differential::policies)];
        bytes stream = writer::lzw_compress(data, policy.options);
        // The first stream of each sequence is cut short, so that every
        // sequence reaches a failure.
        const std::size_t damage = i == 0 ? 1 : random.below(3);
        if (damage == 0) {
            for (std::size_t flips = 1 + random.below(3); flips > 0; --flips) {
                // The stream has size * 8 bits, so this draws from the second half only: for 1000
                // bytes, bits 4000 to 7999.
                const std::size_t bit = stream.size() * 4 + random.below(stream.size() * 4);
                // Bits count from the top of each byte: bit 4003 is in byte 500 with remainder 3,
                // which gives the mask 0x10.
                stream[bit / 8] = static_cast<unsigned char>(stream[bit / 8] ^ (0x80u >> bit % 8));
            }
        } else if (damage == 1) {
            // Keeps at least half and loses at least the last byte: 1000 bytes become 500 to 999.
            stream.resize(stream.size() / 2 + random.below(stream.size() / 2));
        }
        const bool text_mode = random.below(4) == 0;
        const std::size_t already = random.below(3) == 0 ? random.below(out_stream::buffer_size + 1) : 0;
        ASSERT_EQ(both.compare(stream, text_mode, after_already(already, {})), "")
            << "sequence " << sequence << " stream " << i << " " << policy.name;
        if (!both.reference().failure.empty()) ++failures;
    }
    EXPECT_GT(failures, 0u);
}

// Sequences 1 to 8; a sequence of 0 would make the product used as the seed 0.
INSTANTIATE_TEST_SUITE_P(Sequences, LargeOutputAgreement, ::testing::Range(1, 9));

// Compares what arrives with the expected bytes as it arrives, so that the
// bulk test holds no second copy.
class comparing_sink final : public byte_sink {
public:
    // Keeps only a view, so the expected bytes must outlive the sink and must not be reallocated
    // meanwhile.
    explicit comparing_sink(std::span<const unsigned char> expected) : expected_(expected) {}
    // Blocks may have any size, since position_ carries the offset from call to call. With "abcd"
    // expected, writes of "ab" and "xd" set mismatch_ to 2 in the second call and leave position_
    // at 4.
    void write(const unsigned char* data, std::size_t size) override {
        if (mismatch_ == npos) {
            for (std::size_t i = 0; i < size; ++i) {
                // The bound is tested first, so a byte beyond the expected end counts as a
                // mismatch and is not compared with memory outside the span.
                if (position_ + i >= expected_.size() || data[i] != expected_[position_ + i]) {
                    mismatch_ = position_ + i;
                    break;
                }
            }
        }
        // Counts on after a mismatch too. Output that is merely too short leaves mismatch_ at
        // npos, so a caller has to check received() as well.
        position_ += size;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t received() const { return position_; }
    std::size_t mismatch() const { return mismatch_; }

private:
    std::span<const unsigned char> expected_;
    std::size_t position_ = 0;
    std::size_t mismatch_ = npos;
};

TEST(BulkRoundTrip, FiftyMebibytesOfMixedData) {
#ifdef TOL_SANITIZE
    constexpr std::size_t total = 8u << 20;
#else
    constexpr std::size_t total = 50u << 20;
#endif
    random_bits random(2024);
    bytes data;
    data.reserve(total);
    while (data.size() < total) {
        const data_kind kind = all_kinds[random.below(std::size(all_kinds))];
        // Pieces have 1 byte to 2 MiB, and the last is limited to what is left, so the data ends
        // exactly at total.
        append_data(data, kind, std::min<std::size_t>(total - data.size(), 1 + random.below(2u << 20)), random);
    }
    ASSERT_EQ(data.size(), total);

    const auto expander = make_expander();
    for (const differential::policy& policy : differential::policies) {
        const bytes stream = writer::lzw_compress(data, policy.options);
        comparing_sink sink(data);
        auto destination = std::make_unique<out_stream>(sink, false);
        memory_source source(stream);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(expander->expand_stream(source, *destination), expand_status::ok);
        // Hands the buffered rest to the sink; without it the sink could lack the tail when it is
        // checked. The measured time covers this and the comparison in the sink, but not the
        // compression.
        destination->flush();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(sink.received(), data.size()) << policy.name;
        EXPECT_EQ(sink.mismatch(), comparing_sink::npos) << policy.name;
        // The policy's name keeps the keys apart; googletest keeps only the last value recorded
        // under one key.
        RecordProperty(std::string("expand_seconds_") + policy.name, std::to_string(took.count()));
        std::printf("%s: %zu bytes from %zu code bytes in %.3f s\n", policy.name, data.size(), stream.size(),
                    took.count());
    }
}

}  // namespace
}  // namespace tol::test
