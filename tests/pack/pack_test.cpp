// The packer's library: the streaming encoder against the plain one of the
// test writer, member names, and archives as the builder writes them.
#include <gtest/gtest.h>

#include <bit>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "pack/archive_builder.h"
#include "pack/chunked_encoder.h"
#include "pack/code_stream_joiner.h"
#include "pack/lzw_encoder.h"
#include "platform/fatal_error.h"
#include "tests/support/reference_expander.h"
#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"
#include "tests/support/fixtures.h"

namespace tol::pack {
namespace {

using writer::bytes;

struct vector_output final : byte_output {
    bytes data;
    void write(const unsigned char* d, std::size_t size) override { data.insert(data.end(), d, d + size); }
};

using test::noise;

// The alphabet must be 1 to 26 to stay within the lower case letters, and 0 would divide by zero.
// mt19937 gives the same numbers for a seed everywhere, so the data is the same in each run.
bytes letters(std::size_t size, unsigned seed, unsigned alphabet) {
    std::mt19937 rng(seed);
    bytes out(size);
    for (unsigned char& b : out) b = static_cast<unsigned char>('a' + rng() % alphabet);
    return out;
}

// Feeds `data` in pieces of the sizes that `rng` picks, up to `largest`.
bytes encode(const bytes& data, clear_setting setting, std::size_t largest, unsigned seed = 1) {
    vector_output out;
    const auto encoder = std::make_unique<lzw_encoder>(out, setting);
    std::mt19937 rng(seed);
    std::size_t at = 0;
    while (at < data.size()) {
        // 1 + rng() % largest lies between 1 and largest, so the loop always moves on and a
        // largest of 1 feeds single bytes; largest must not be 0.
        const std::size_t piece = std::min(data.size() - at, 1 + rng() % largest);
        encoder->feed(std::span(data).subspan(at, piece));
        at += piece;
    }
    encoder->finish();
    EXPECT_EQ(encoder->bytes_in(), data.size());
    EXPECT_EQ(encoder->bytes_out(), out.data.size());
    return std::move(out.data);
}

TEST(lzw_encoder, SameStreamsAsThePlainEncoderWhateverThePieces) {
    struct input_case {
        const char* name;
        bytes data;
    };
    // The inputs go from too short for any repeated string to a run in which each new string is
    // used as soon as it is made, the case that a decoder must resolve without having the string
    // in its table yet.
    const std::vector<input_case> inputs = {
        {"one byte", writer::to_bytes("A")},
        {"two bytes", writer::to_bytes("AB")},
        {"a run", bytes(100000, 'A')},
        {"noise", noise(70000, 3)},
        {"four letters", letters(300000, 4, 4)},
        {"twenty letters", letters(300000, 5, 20)},
    };
    struct policy_case {
        const char* name;
        clear_setting setting;
        writer::compress_options options;
    };
    // Each encoder setting stands beside the writer option that must give the same stream; the
    // writer's default never clears. The number in the setting is 0 where the policy does not
    // count codes.
    const std::vector<policy_case> policies = {
        {"never", {clear_policy::never, 0}, {}},
        {"when full", {clear_policy::when_full, 0}, {.clear_when_full = true}},
        {"every 1 code", {clear_policy::interval, 1}, {.clear_interval = 1}},
        {"every 1000 codes", {clear_policy::interval, 1000}, {.clear_interval = 1000}},
        {"every 5000 codes", {clear_policy::interval, 5000}, {.clear_interval = 5000}},
    };
    for (const input_case& input : inputs) {
        for (const policy_case& policy : policies) {
            const bytes want = writer::lzw_compress(input.data, policy.options);
            // 1 gives single bytes, 7 small uneven pieces, and 1048576 is above every input's
            // length, so that the whole input often goes in at once.
            for (const std::size_t largest : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
                SCOPED_TRACE(std::string(input.name) + ", " + policy.name + ", pieces up to " + std::to_string(largest));
                ASSERT_EQ(encode(input.data, policy.setting, largest), want);
            }
        }
    }
}

TEST(lzw_encoder, AdaptiveStreamsDoNotDependOnThePiecesAndExpand) {
    // Letters, noise and letters of a larger alphabet, 900000 bytes in all, change the nature of
    // the data twice, so that the table built for one part serves the next badly.
    bytes data = letters(400000, 8, 10);
    const bytes tail = noise(100000, 9);
    data.insert(data.end(), tail.begin(), tail.end());
    const bytes more = letters(400000, 10, 30);
    data.insert(data.end(), more.begin(), more.end());
    const bytes whole = encode(data, {}, std::size_t{1} << 22);
    EXPECT_EQ(encode(data, {}, 13), whole);
    EXPECT_EQ(encode(data, {}, 70000, 2), whole);
    // There is no plain stream to compare with here, so the reference expander shows that the
    // stream is valid as well as repeatable.
    reference::string_table table;
    const reference::expansion got = reference::expand(whole, table);
    EXPECT_EQ(got.failure, "");
    EXPECT_TRUE(got.output == data);
}

TEST(lzw_encoder, RestartBeginsAFreshStream) {
    const bytes first = letters(200000, 11, 12);
    const bytes second = letters(50000, 12, 6);
    vector_output out;
    const auto encoder = std::make_unique<lzw_encoder>(out, clear_setting{clear_policy::when_full, 0});
    // The first stream leaves a filled table and the when-full policy behind; were any of it kept
    // by restart, the second stream would differ from one coded alone.
    encoder->feed(first);
    encoder->finish();
    out.data.clear();
    encoder->restart({clear_policy::never, 0});
    encoder->feed(second);
    encoder->finish();
    EXPECT_EQ(out.data, writer::lzw_compress(second));
    // Restarting in the middle of a stream drops what it holds.
    out.data.clear();
    encoder->restart({});
    encoder->feed(second);
    encoder->restart({clear_policy::never, 0});
    encoder->finish();
    // Nothing clears out.data after the feed, so this also counts on the codes for 50000 letters
    // still being held inside the encoder when it restarts. A stream without input writes nothing,
    // not even an end code.
    EXPECT_TRUE(out.data.empty());
}

TEST(code_stream_joiner, ShiftsEachChunkToWhereTheStreamStands) {
    // Two chunks, the first ending in 0 to 7 bits that do not fill a byte,
    // against the same bits packed one code at a time.
    const bytes first = noise(5, 20);
    // Eight values cover each bit position at which a second chunk can start.
    for (unsigned tail_bits = 0; tail_bits < 8; ++tail_bits) {
        for (const std::size_t second_size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                                              std::size_t{9}, std::size_t{23}, std::size_t{70001}}) {
            SCOPED_TRACE(std::to_string(tail_bits) + " bits carried, " + std::to_string(second_size) + " bytes after");
            const bytes second = noise(second_size, 21 + tail_bits);
            // Keeps the low bits of 0x5A, 1011010 in binary: three bits give 0x5A & 7 = 2, and no
            // bits give 0.
            const unsigned tail = 0x5A & ((1u << tail_bits) - 1);
            std::vector<std::pair<std::uint16_t, unsigned>> codes;
            for (const unsigned char b : first) codes.emplace_back(b, 8);
            codes.emplace_back(tail, tail_bits);
            // After the first chunk's leftover bits comes a clear code 11 bits wide, the width
            // handed to end_chunk below, so the second chunk starts at bit 40 + tail_bits + 11.
            codes.emplace_back(clear_code, 11);
            for (const unsigned char b : second) codes.emplace_back(b, 8);
            codes.emplace_back(0x3, 2);
            codes.emplace_back(end_code, 10);

            vector_output out;
            code_stream_joiner joiner(out);
            joiner.begin_chunk();
            joiner.write(first.data(), first.size());
            // The third value is the width of the code that closes the chunk. Which code it is
            // depends on what follows: another chunk makes it a clear code, finish an end code.
            joiner.end_chunk({tail, tail_bits, 11});
            joiner.begin_chunk();
            // In uneven pieces, as an encoder's buffer hands them over.
            for (std::size_t at = 0; at < second.size();) {
                // Pieces alternate between 5 and 4099 bytes: offset 0 takes 5, offset 5 leaves
                // remainder 2 and takes 4099, and 4104 divides by 3 again.
                const std::size_t piece = std::min(second.size() - at, at % 3 == 0 ? std::size_t{5} : std::size_t{4099});
                joiner.write(second.data() + at, piece);
                at += piece;
            }
            joiner.end_chunk({0x3, 2, 10});
            // The end code is not counted yet, and a begun byte counts as whole. With 3 carried
            // bits and 1 byte after, 40 + 3 + 11 + 8 + 2 = 64 bits make 8 bytes.
            EXPECT_EQ(joiner.bytes_out(), (first.size() * 8 + tail_bits + 11 + second.size() * 8 + 2 + 7) / 8);
            joiner.finish();
            ASSERT_EQ(out.data, writer::pack_codes_with_widths(codes));
            EXPECT_EQ(joiner.bytes_out(), out.data.size());
        }
    }
    vector_output none;
    code_stream_joiner joiner(none);
    joiner.finish();
    EXPECT_TRUE(none.data.empty());
}

// Text over a few letters, random bytes, and one line over and over.
bytes chunk_test_data(int kind, std::size_t size) {
    switch (kind) {
    case 0: return letters(size, 30, 12);
    case 1: return noise(size, 31);
    default: {
        const std::string_view line = "static inline int f(void) { return 42; }\n";
        bytes out;
        while (out.size() < size) out.insert(out.end(), line.begin(), line.end());
        // The loop adds whole lines of 41 bytes, so the last one is cut here to the exact size.
        out.resize(size);
        return out;
    }
    }
}

// Sizes around one chunk and over several, of each kind of data, on one,
// three and eight threads: one test apiece, so that they run side by side
// and none takes long under the sanitizers.
const char* const chunk_test_kinds[] = {"text", "noise", "one_line_repeated"};
// One byte either side of a chunk's end tells whether a second chunk is begun too early or too
// late; the last size ends with a chunk of only 5 bytes.
const std::size_t chunk_test_sizes[] = {chunk_size - 1, chunk_size, chunk_size + 1, 3 * chunk_size + 5};
const unsigned chunk_test_threads[] = {1, 3, 8};

class chunked_encoder_sizes : public ::testing::TestWithParam<std::tuple<std::size_t, int, unsigned>> {};

TEST_P(chunked_encoder_sizes, ChunksAreJoinedByClearCodesOnAnyNumberOfThreads) {
    const auto [size, kind, threads] = GetParam();
    const bytes data = chunk_test_data(kind, size);
    // Each chunk coded alone from a fresh table, the end code replaced by a
    // clear code where another chunk follows.
    std::vector<std::uint16_t> codes;
    for (std::size_t at = 0; at < size; at += chunk_size) {
        const auto chunk = std::span(data).subspan(at, std::min(chunk_size, size - at));
        // The last code is the previous chunk's end code. For 3 * chunk_size + 5 the loop runs
        // four times and turns three end codes into clear codes, leaving the fourth.
        if (!codes.empty()) codes.back() = clear_code;
        const std::vector<std::uint16_t> chunk_codes = writer::lzw_codes(chunk, {.adaptive = true});
        codes.insert(codes.end(), chunk_codes.begin(), chunk_codes.end());
    }
    const bytes want = writer::pack_codes(codes);

    vector_output out;
    chunked_encoder chunked(out);
    chunked.restart(threads, size);
    std::mt19937 rng(threads);
    for (std::size_t at = 0; at < size;) {
        const std::size_t piece = std::min(size - at, std::size_t{1} + rng() % 300000);
        chunked.feed(std::span(data).subspan(at, piece));
        at += piece;
    }
    chunked.finish();
    EXPECT_EQ(chunked.bytes_in(), size);
    EXPECT_EQ(chunked.bytes_out(), out.data.size());
    ASSERT_TRUE(out.data == want);

    // What every thread count must give, checked once per size and kind
    // (by different thread counts, which evens out the tests' times): one
    // chunk is the plain stream, and the stream decodes to the data.
    if (threads == chunk_test_threads[0] && size <= chunk_size) {
        EXPECT_EQ(want, encode(data, {}, size));
    }
    if (threads == chunk_test_threads[std::size(chunk_test_threads) - 1]) {
        reference::string_table table;
        const reference::expansion got = reference::expand(want, table);
        EXPECT_EQ(got.failure, "");
        EXPECT_TRUE(got.output == data);
    }
}

// Four sizes, three kinds and three thread counts make 36 tests. Range leaves out its upper end,
// so the kinds are 0, 1 and 2, and each needs an entry in chunk_test_kinds for its name.
INSTANTIATE_TEST_SUITE_P(chunked_encoder, chunked_encoder_sizes,
                         ::testing::Combine(::testing::ValuesIn(chunk_test_sizes), ::testing::Range(0, 3),
                                            ::testing::ValuesIn(chunk_test_threads)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, int, unsigned>>& param) {
                             // GoogleTest wants these names unique and made of letters, digits and
                             // underscores only, so an entry in chunk_test_kinds must not hold a
                             // space or a hyphen.
                             return std::to_string(std::get<0>(param.param)) + "_bytes_of_" +
                                    chunk_test_kinds[std::get<1>(param.param)] + "_on_" +
                                    std::to_string(std::get<2>(param.param)) + "_threads";
                         });

TEST(chunked_encoder, RestartDropsTheChunksInFlight) {
    const bytes first = chunk_test_data(0, 5 * chunk_size);
    const bytes second = chunk_test_data(2, 2 * chunk_size + 100);
    vector_output out;
    chunked_encoder chunked(out);
    chunked.restart(4, first.size());
    chunked.feed(first);
    // Given up half-way, with chunks still being coded: nothing more of
    // them is written, before or in the next stream.
    out.data.clear();
    // The output is cleared before the restart and not after it, so bytes that restart or a late
    // worker still wrote would show in the comparison.
    chunked.restart(4, second.size());
    chunked.feed(second);
    chunked.finish();
    EXPECT_TRUE(out.data == writer::lzw_compress(second, {.adaptive = true}));
    // Nor of a stream coded in this thread.
    chunked.restart(1, second.size());
    // More is fed than restart was told, 5 chunks against 2 and 100 bytes; the given length does
    // not bound the input.
    chunked.feed(first);
    out.data.clear();
    chunked.restart(2, second.size());
    chunked.finish();
    EXPECT_TRUE(out.data.empty());
}


class archive_builder_test : public ::testing::Test {
protected:
    // Packs the given contents as members of one archive written after
    // `prefix`, and returns the file.
    // Each file is said to have its contents' size unless `expected_sizes`
    // gives another: one that grew or shrank since it was checked.
    bytes build(const std::vector<std::pair<member_input, bytes>>& members, const packing_options& options,
                bool concatenated = false, const bytes& prefix = {},
                const std::vector<std::uint64_t>& expected_sizes = {}) {
        const std::string out_path = (dir_ / "out").string();
        const int fd = ::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        {
            // The builder is declared after the output it writes to and so ends first; both end
            // before the descriptor is closed.
            archive_output out(fd, "out");
            // The prefix goes through the same output before the builder exists, so with a prefix
            // the builder starts at a position other than 0.
            out.write(prefix.data(), prefix.size());
            archive_builder builder(out, concatenated);
            for (std::size_t i = 0; i < members.size(); ++i) {
                const auto& [input, contents] = members[i];
                // One file serves for all members in turn, so each must be read whole by add
                // before the next contents overwrite it.
                test::write_file(dir_ / "in", contents);
                const int in = ::open((dir_ / "in").c_str(), O_RDONLY);
                const std::uint64_t size = i < expected_sizes.size() ? expected_sizes[i] : contents.size();
                // Reports are appended in member order and are not cleared here, so a test that
                // builds more than once must clear them before checking by index.
                reports_.push_back(builder.add(input, in, size, options));
                ::close(in);
            }
            builder.finish();
        }
        ::close(fd);
        const std::string s = test::read_file(out_path);
        return bytes(s.begin(), s.end());
    }

    test::scratch_dir dir_;
    std::vector<member_report> reports_;
};

TEST_F(archive_builder_test, WritesWhatTheWriterBuilds) {
    const bytes text = letters(50000, 13, 8);
    const bytes random = noise(5000, 14);
    const bytes welcome = writer::to_bytes("Welcome\n");
    const bytes tiny = writer::to_bytes("ab");
    const std::vector<std::pair<member_input, bytes>> members = {
        {{"WELCOME.TXT", "w", 1000, true}, welcome},
        {{"text", "t", -5, false}, text},
        {{"random", "r", 0x7FFFFFFF, false}, random},
        {{"empty", "e", 7, false}, {}},
        {{"tiny", "s", 8, false}, tiny},
    };
    writer::archive want;
    want.members = {writer::packed_display("WELCOME.TXT", welcome, 1000), writer::packed_file("text", text, -5),
                    writer::packed_file("random", random, 0x7FFFFFFF), writer::packed_file("empty", {}, 7),
                    writer::packed_file("tiny", tiny, 8)};
    // Incompressible data, empty files and two bytes are stored.
    EXPECT_EQ(want.members[1].code, 'L');
    EXPECT_EQ(want.members[2].code, 'N');
    EXPECT_EQ(want.members[3].code, 'N');
    // Three codes of 9 bits, for a, b and the end, take 27 bits or 4 bytes, more than the 2 bytes
    // stored as they are.
    EXPECT_EQ(want.members[4].code, 'N');
    EXPECT_EQ(build(members, {}), writer::build(want));

    ASSERT_EQ(reports_.size(), 5u);
    EXPECT_EQ(reports_[1].size, text.size());
    EXPECT_EQ(reports_[1].stored_size, want.members[1].data.size());
    EXPECT_TRUE(reports_[1].compressed);
    EXPECT_EQ(reports_[2].size, random.size());
    EXPECT_EQ(reports_[2].stored_size, random.size());
    EXPECT_FALSE(reports_[2].compressed);
}

TEST_F(archive_builder_test, StoreOnlyClearPolicyAndKind) {
    const bytes text = letters(200000, 15, 8);
    const std::vector<std::pair<member_input, bytes>> members = {{{"d", "d", 1, true}, text}, {{"f", "f", 2, false}, text}};
    writer::archive stored;
    stored.members = {writer::stored_display("d", text, 1), writer::stored_file("f", text, 2)};
    packing_options store;
    store.store_only = true;
    EXPECT_EQ(build(members, store), writer::build(stored));

    writer::archive full;
    full.kind = 'C';
    full.members = {writer::packed_display("d", text, 1, {.clear_when_full = true}),
                    writer::packed_file("f", text, 2, {.clear_when_full = true})};
    packing_options when_full;
    when_full.clear = {clear_policy::when_full, 0};
    EXPECT_EQ(build(members, when_full, true), writer::build(full));
}

TEST_F(archive_builder_test, LargeMembersAreTheSameOnAnyNumberOfThreads) {
    const bytes text = chunk_test_data(0, 2 * chunk_size + chunk_size / 2);
    // Gives up with chunks still being coded, and is stored.
    const bytes random = chunk_test_data(1, 3 * chunk_size + 3);
    const bytes lines = chunk_test_data(2, 3 * chunk_size);
    const std::vector<std::pair<member_input, bytes>> members = {
        {{"text", "t", 1, false}, text}, {{"random", "r", 2, false}, random}, {{"lines", "l", 3, true}, lines}};
    writer::archive want;
    want.members = {writer::packed_file("text", text, 1), writer::packed_file("random", random, 2),
                    writer::packed_display("lines", lines, 3)};
    EXPECT_EQ(want.members[1].code, 'N');
    for (const unsigned threads : {1u, 2u, 6u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        packing_options options;
        options.threads = threads;
        EXPECT_TRUE(build(members, options) == writer::build(want));
        ASSERT_EQ(reports_.size(), 3u);
        EXPECT_EQ(reports_[0].stored_size, want.members[0].data.size());
        EXPECT_TRUE(reports_[0].compressed);
        EXPECT_EQ(reports_[1].stored_size, random.size());
        EXPECT_FALSE(reports_[1].compressed);
        reports_.clear();
    }
    // The other policies keep one stream whatever the threads.
    packing_options when_full;
    when_full.clear = {clear_policy::when_full, 0};
    when_full.threads = 4;
    writer::archive full;
    full.members = {writer::packed_file("text", text, 1, {.clear_when_full = true})};
    EXPECT_TRUE(build({members[0]}, when_full) == writer::build(full));
}

// One test per case, each a few MiB of coding: they run side by side.
class changed_size_test : public archive_builder_test, public ::testing::WithParamInterface<int> {};

TEST_P(changed_size_test, AFileThatChangedSizeGivesWhatWasRead) {
    const bytes text = chunk_test_data(0, 3 * chunk_size);
    const bytes lines = chunk_test_data(2, 2 * chunk_size + 7);
    // The length of the code stream alone sets the boundary that the first two cases test from
    // both sides.
    const std::size_t text_packed = writer::packed_file("t", text).data.size();
    struct size_case {
        const char* name;
        const bytes& contents;
        std::uint64_t expected_size;
        bool compressed;
    };
    // With a claimed size of text_packed - 1 the code stream reaches the claim and the member is
    // stored, though the stream is shorter than the real text; with text_packed + 1 it stays below
    // and is kept.
    const size_case cases[] = {
        // Stored once the code stream is as long as the file was.
        {"grew past its code stream", text, text_packed - 1, false},
        {"grew, still larger than its code stream", text, text_packed + 1, true},
        {"grew from one chunk to three", lines, chunk_size, true},
        {"shrank", text, 5 * chunk_size, true},
    };
    // The parameter indexes the table, so a new case also needs the upper end of the Range below
    // raised.
    const size_case& c = cases[GetParam()];
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
        packing_options options;
        options.threads = threads;
        writer::archive want;
        want.members = {c.compressed ? writer::packed_file("f", c.contents, 5)
                                     : writer::stored_file("f", c.contents, 5)};
        EXPECT_TRUE(build({{{"f", "f", 5, false}, c.contents}}, options, false, {}, {c.expected_size}) ==
                    writer::build(want));
        ASSERT_EQ(reports_.size(), 1u);
        // The report gives the bytes really read, not the size claimed beforehand.
        EXPECT_EQ(reports_[0].size, c.contents.size());
        reports_.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, changed_size_test, ::testing::Range(0, 4));

TEST_F(archive_builder_test, OffsetsCountFromTheArchiveBase) {
    const bytes stub = noise(3000, 16);
    const bytes text = letters(20000, 17, 5);
    writer::archive want;
    want.members = {writer::packed_file("f", text, 3)};
    bytes expected = stub;
    const bytes archive = writer::build(want);
    expected.insert(expected.end(), archive.begin(), archive.end());
    // The archive behind a 3000-byte stub must be the same bytes as one without a stub; an offset
    // counted from the start of the file would be 3000 too large.
    EXPECT_EQ(build({{{"f", "f", 3, false}, text}}, {}, false, stub), expected);
}

TEST_F(archive_builder_test, ProgressIsReportedForLargeMembers) {
    const bytes text = letters(5 << 20, 18, 8);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::uint64_t> seen;
        packing_options options;
        options.threads = threads;
        // The vector has no lock, so the test counts on the callback being run by one thread at a
        // time.
        options.progress = [&](std::uint64_t done) { seen.push_back(done); };
        build({{{"f", "f", 0, false}, text}}, options);
        ASSERT_GE(seen.size(), 4u);
        // Equal neighbours pass and only a step back fails: chunks finished out of order must not
        // let the count fall.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_LE(seen.back(), text.size());
    }
}

TEST(archive_builder, TheReadingLimitCountsTheStubInFront) {
    // A stub in front of the archive, as large as the limit allows for an
    // archive of one header and a member of `data`: one byte more is refused.
    const bytes data(100, 'd');
    // The sum is 125 bytes, so the loop below writes largest_offset - 125 zeros, or one more when
    // over is 1.
    const std::int64_t archive_size = 14 + 8 + 2 + 1 + static_cast<std::int64_t>(data.size());
    const std::vector<unsigned char> zeros(1 << 20);
    for (const std::int64_t over : {0, 1}) {
        SCOPED_TRACE(over);
        // /dev/null takes the two gigabytes without using disk, so the position checked below has
        // to come from counting and not from the file.
        const int fd = ::open("/dev/null", O_WRONLY);
        ASSERT_GE(fd, 0);
        archive_output out(fd, "setup");
        for (std::int64_t left = largest_offset - archive_size + over; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size())));
            out.write(zeros.data(), n);
            left -= static_cast<std::int64_t>(n);
        }
        archive_builder builder(out, false);
        packing_options store;
        store.store_only = true;
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        // 100 bytes fit into the pipe, so the write does not wait for a reader. Closing this end
        // next lets add see the end of the input.
        ASSERT_EQ(::write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(p[1]);
        if (over == 0) {
            EXPECT_NO_THROW(builder.add({"f", "f", 0, false}, p[0], data.size(), store));
            EXPECT_EQ(out.position(), largest_offset);
        } else {
            try {
                builder.add({"f", "f", 0, false}, p[0], data.size(), store);
                ADD_FAILURE() << "no error";
            } catch (const fatal_error& e) {
                EXPECT_EQ(e.message(), "tolpack: the archive would be larger than 2147483647 bytes\n");
            }
        }
        ::close(p[0]);
        ::close(fd);
    }
}

TEST(archive_output, FailedWritesNameTheFile) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    archive_output out(fd, "archive.tol");
    const bytes data(100, 'x');
    // Outside the try: 100 bytes only go into the buffer, and the error of the full device comes
    // with flush.
    out.write(data.data(), data.size());
    try {
        out.flush();
        ADD_FAILURE() << "no error";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.message(), "tolpack: cannot write archive.tol: No space left on device\n");
    }
    ::close(fd);
}

}  // namespace
}  // namespace tol::pack

namespace tol::pack {
namespace {

bytes repeated(std::string_view line, std::size_t size) {
    bytes out(size);
    // The line must not be empty, as its length is the divisor. The pattern starts at its first
    // byte and may break off: y and line feed at size 3 give y, line feed, y.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(line[i % line.size()]);
    return out;
}

bytes chunked_stream(const bytes& data, unsigned threads, std::size_t largest_piece = 200000) {
    vector_output out;
    chunked_encoder chunked(out);
    chunked.restart(threads, data.size());
    // The thread count seeds the pieces, so comparing the streams of two thread counts also
    // compares two ways of cutting the data.
    std::mt19937 rng(threads);
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t piece = std::min(data.size() - at, std::size_t{1} + rng() % largest_piece);
        chunked.feed(std::span(data).subspan(at, piece));
        at += piece;
    }
    chunked.finish();
    EXPECT_EQ(chunked.bytes_out(), out.data.size());
    return std::move(out.data);
}

TEST(chunked_encoder, RepetitiveRunsAreOneStreamOnAnyNumberOfThreads) {
    // Runs that begin and end between chunks, periods of one, two and many
    // bytes, and a period that breaks off within a run.
    bytes mixed = repeated("y\n", 3 * chunk_size + 11);
    const bytes noise_part = noise(2 * chunk_size, 31);
    // The noise starts 11 bytes into a chunk, and so does the text after it, so neither change of
    // data falls on a chunk's boundary.
    mixed.insert(mixed.end(), noise_part.begin(), noise_part.end());
    const bytes long_line = repeated("a line of text that repeats, with a line feed\n", 2 * chunk_size);
    mixed.insert(mixed.end(), long_line.begin(), long_line.end());
    bytes broken = repeated("y\n", 2 * chunk_size + 5000);
    for (std::size_t i = chunk_size + 7; i < broken.size(); i += 99991) broken[i] = 'n';
    struct data_case {
        const char* name;
        bytes data;
    };
    const data_case cases[] = {
        {"yes output", repeated("y\n", 8 * chunk_size)},
        {"one byte", repeated("z", 3 * chunk_size)},
        {"mixed", mixed},
        {"period broken off", broken},
    };
    for (const data_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream of one thread is the measure; expanding it once below then vouches for the
        // equal streams of 2 and 5 threads.
        const bytes one = chunked_stream(c.data, 1);
        for (const unsigned threads : {2u, 5u}) EXPECT_TRUE(chunked_stream(c.data, threads) == one) << threads;
        reference::string_table table;
        const reference::expansion got = reference::expand(one, table);
        EXPECT_EQ(got.failure, "");
        EXPECT_TRUE(got.output == c.data);
    }
    // Once the table is full, periodic coding beats one greedy stream that
    // keeps the full table.
    const bytes& yes = cases[0].data;
    const std::size_t greedy = encode(yes, {clear_policy::never, 0}, 1 << 16).size();
    // Whole numbers avoid rounding: against a greedy size of 1000 the chunked stream may have at
    // most 949 bytes, more than 5 percent less.
    EXPECT_LT(chunked_stream(yes, 3).size() * 100, greedy * 95);
}

// The clear codes of a stream, read by the width schedule: code number n
// has the bit length of 257 + n (at most 12), counted again after a clear.
std::size_t clear_codes_in(const bytes& stream) {
    std::size_t clears = 0, bit = 0;
    unsigned number = 0;
    for (;;) {
        // The number is raised first, so the first code gives 258 and 9 bits; code 255 reaches 512
        // and 10 bits, and the minimum holds the width at 12.
        const unsigned width = std::min(12u, static_cast<unsigned>(std::bit_width(257u + ++number)));
        if (bit + width > stream.size() * 8) return clears;
        unsigned code = 0;
        // The highest bit of each byte comes first: bit 0 is shifted down by 7, bit 7 by 0.
        for (unsigned k = 0; k < width; ++k, ++bit) code = code << 1 | (stream[bit / 8] >> (7 - bit % 8) & 1);
        // The first code of the stream or after a clear is counted but never taken as a control
        // code.
        if (code == end_code && number > 1) return clears;
        if (code == clear_code && number > 1) {
            ++clears;
            number = 0;
        }
    }
}

TEST(lzw_encoder, PeriodicCodingDoesNotDependOnThePieces) {
    // Whole pieces let the encoder repeat a code over bytes that repeat;
    // pieces shorter than one string make it walk every byte. Both must give
    // the same stream, across breaks in the period and the clears that a
    // change of data brings.
    bytes data = repeated("y\n", 5 * chunk_size);
    for (std::size_t i = 4 * chunk_size + 3; i < data.size(); i += 77777) data[i] = 'n';
    const bytes other = letters(300000, 41, 20);
    data.insert(data.end(), other.begin(), other.end());
    const bytes more = repeated("y\n", 4 * chunk_size);
    data.insert(data.end(), more.begin(), more.end());
    const auto periodic = [&data](std::size_t largest_piece) {
        vector_output out;
        const auto encoder = std::make_unique<lzw_encoder>(out, clear_setting{});
        // The period 2 matches the length of y and line feed, and is set before the first byte is
        // fed.
        encoder->set_period(2);
        std::mt19937 rng(7);
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t piece = std::min(data.size() - at, 1 + rng() % largest_piece);
            encoder->feed(std::span(data).subspan(at, piece));
            at += piece;
        }
        encoder->finish();
        return std::move(out.data);
    };
    const bytes walked = periodic(97);
    EXPECT_TRUE(periodic(std::size_t{1} << 22) == walked);
    reference::string_table table;
    const reference::expansion got = reference::expand(walked, table);
    EXPECT_EQ(got.failure, "");
    EXPECT_TRUE(got.output == data);
    // The change of data made the adaptive policy clear the table.
    EXPECT_GT(clear_codes_in(walked), 0u);
}

// A failure of the thread that codes a chunk.
struct chunk_failure {};

TEST(chunked_encoder, AWorkerFailureReachesTheCallerAndTheEncoderGoesOn) {
    const bytes data = chunk_test_data(0, 4 * chunk_size + 3);
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        vector_output out;
        bool fail = true;
        // The hook gets a chunk's number and throws for number 2 of a stream of five chunks, so
        // other chunks are in work around the failing one.
        chunked_encoder chunked(out, [&fail](std::uint64_t chunk) {
            // A type of its own keeps EXPECT_THROW from being met by any other exception.
            if (fail && chunk == 2) throw chunk_failure{};
        });
        chunked.restart(threads, data.size());
        // Feed and finish share the block, as the failure may reach the caller from either of
        // them.
        EXPECT_THROW(
            {
                chunked.feed(data);
                chunked.finish();
            },
            chunk_failure);
        // The next stream is whole and the same as one that never failed.
        fail = false;
        out.data.clear();
        chunked.restart(threads, data.size());
        chunked.feed(data);
        chunked.finish();
        // The measure comes from a new encoder on one thread, so leftovers of the failed stream
        // would show.
        EXPECT_TRUE(out.data == chunked_stream(data, 1));
    }
}

}  // namespace
}  // namespace tol::pack
