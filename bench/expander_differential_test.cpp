// The production expander against the plain reference expander, on many
// well-formed, random and damaged code streams. One expander and one
// reference table serve a whole sequence of streams, so entries left behind by
// one stream (or from before a clear code) are read by the next exactly as the
// plain algorithm reads them; any caching in the production expander that
// does not fall back correctly shows up as a byte or message difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "expand/lzw_expander.h"
#include "platform/fatal_error.h"
#include "tests/reference/reference_expander.h"
#include "tools/lzw_encoder.h"

namespace tol {
namespace {

using bytes = std::vector<unsigned char>;

class capture_sink : public byte_sink {
public:
    void write(const unsigned char* data, std::size_t size) override { out.insert(out.end(), data, data + size); }
    bytes out;
};

// Delivers the stream like a file: each read returns what is asked for while
// the data lasts; counts the reads and remembers how much each asked for.
class counting_source : public byte_source {
public:
    explicit counting_source(const bytes& data) : data_(data) {}
    std::size_t read(unsigned char* buffer, std::size_t size) override {
        ++reads;
        largest_request = std::max(largest_request, size);
        const std::size_t n = std::min(size, data_.size() - position_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer);
        position_ += n;
        return n;
    }
    int reads = 0;
    std::size_t largest_request = 0;

private:
    const bytes& data_;
    std::size_t position_ = 0;
};

bytes crlf(const bytes& in) {
    bytes out;
    for (unsigned char c : in) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

struct production_result {
    bytes output;
    std::string failure;
    int reads = 0;
};

// Expands into an out_stream that already holds `lead` bytes (as standard
// output holds a verbose line before a display member), then drains it.
production_result expand_with(lzw_expander& expander, const bytes& stream, bool text, const bytes& lead) {
    capture_sink sink;
    counting_source source(stream);
    production_result result;
    {
        out_stream out(sink, text);
        out.write(lead.data(), lead.size());
        try {
            expander.expand_stream(source, out);
        } catch (const fatal_error& e) {
            result.failure = e.message();
        }
        out.flush();
    }
    EXPECT_LE(source.largest_request, code_reader::block_size);
    result.output = std::move(sink.out);
    result.reads = source.reads;
    return result;
}

// Codes that reach every corner: bytes, the special codes, the next free
// code, codes just below and above it, and far above it.
std::vector<std::uint16_t> random_codes(std::mt19937_64& rng, std::size_t count, bool clears = true) {
    std::vector<std::uint16_t> codes;
    unsigned next_free = 259;
    codes.push_back(static_cast<std::uint16_t>(rng() % 300));
    for (std::size_t i = 1; i < count; ++i) {
        unsigned code;
        const unsigned pick = static_cast<unsigned>(rng() % 100);
        if (pick < 30) code = static_cast<unsigned>(rng() % 256);
        else if (pick < 55) code = next_free - 1 - static_cast<unsigned>(rng() % std::min(next_free - 258, 40u));
        else if (pick < 75) code = next_free;
        else if (pick < 80) code = next_free + 1 + static_cast<unsigned>(rng() % 3);
        else if (pick < 83) code = 256;
        else if (pick < 85) code = 257;
        else if (pick < 90) code = 4095 - static_cast<unsigned>(rng() % 8);
        else code = static_cast<unsigned>(rng() % 4096);
        if (code == 258 && rng() % 4 != 0) code = 257;
        if (code == 256 && !clears) code = next_free;
        const unsigned width = next_free >= 2048 ? 12 : next_free >= 1024 ? 11 : next_free >= 512 ? 10 : 9;
        code &= (1u << width) - 1;
        codes.push_back(static_cast<std::uint16_t>(code));
        if (code == 256) {
            next_free = 259;
            codes.push_back(static_cast<std::uint16_t>(rng() % 260));
            ++i;
        } else if (next_free <= 4094) {
            ++next_free;
        }
    }
    if (rng() % 8 != 0) codes.push_back(258);
    return codes;
}

bytes random_text(std::mt19937_64& rng, std::size_t size) {
    static const char* const words[] = {"the ", "expander ", "code ", "stream\n", "table ", "a", "aa", "aaaa", "\n", "#include ", "int ", "x"};
    bytes out;
    while (out.size() < size) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(size);
    return out;
}

bytes random_bytes(std::mt19937_64& rng, std::size_t size, unsigned alphabet) {
    bytes out(size);
    for (auto& b : out) b = static_cast<unsigned char>(rng() % alphabet);
    return out;
}

// One stream of a kind chosen at random.
bytes make_stream(std::mt19937_64& rng) {
    writer::compress_options options;
    options.clear_when_full = rng() % 2 == 0;
    switch (rng() % 10) {
    case 0: return writer::lzw_compress(random_text(rng, 1 + rng() % 30000), options);
    case 1: return writer::lzw_compress(random_bytes(rng, 1 + rng() % 20000, 1 + static_cast<unsigned>(rng() % 256)), options);
    case 2: {
        // Long runs: the longest strings, across out_stream buffer flushes.
        bytes data(1 + rng() % 400000, static_cast<unsigned char>(rng()));
        return writer::lzw_compress(data, options);
    }
    case 3: {
        // No clear codes: the table fills, and code 4095 and the codes after
        // it are used with the full table.
        const auto codes = random_codes(rng, 3900 + rng() % 3000, false);
        return writer::pack_codes(codes);
    }
    case 4: case 5: {
        const auto codes = random_codes(rng, 1 + rng() % 6000);
        return writer::pack_codes(codes);
    }
    case 6: {
        // A well-formed stream with bits flipped.
        bytes s = writer::lzw_compress(random_text(rng, 1 + rng() % 20000), options);
        const std::size_t flips = 1 + rng() % 8;
        for (std::size_t i = 0; i < flips; ++i) s[rng() % s.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
        return s;
    }
    case 7: {
        // Cut short: inside a block, or on a block boundary.
        bytes s = writer::lzw_compress(random_bytes(rng, 1 + rng() % 40000, 1 + static_cast<unsigned>(rng() % 40)), options);
        std::size_t size = rng() % 2 == 0 ? rng() % (s.size() + 1) : 4096 * (rng() % (s.size() / 4096 + 1));
        s.resize(std::min(size, s.size()));
        return s;
    }
    case 8: return random_bytes(rng, rng() % 9000, 256);
    default: {
        // Prefix loops: a code above the next free code, then defined from itself.
        std::vector<std::uint16_t> codes = {static_cast<std::uint16_t>(rng() % 256)};
        const std::size_t n = rng() % 400;
        for (std::size_t i = 0; i < n; ++i) codes.push_back(static_cast<std::uint16_t>(259 + rng() % 40));
        codes.push_back(258);
        return writer::pack_codes(codes);
    }
    }
}

TEST(ExpanderDifferential, SequencesOfStreamsMatchTheReferenceByteForByte) {
    lzw_expander expander;
    expander.allocate_string_table();
    reference::string_table table;
    std::mt19937_64 rng(20240611);
    std::size_t failures_seen = 0;
    for (int i = 0; i < 1500; ++i) {
        const bytes stream = make_stream(rng);
        const bool text = rng() % 4 == 0;
        const bytes lead = random_bytes(rng, rng() % 3 == 0 ? rng() % 70000 : 0, 256);
        const reference::expansion want = reference::expand(stream, table);
        const production_result got = expand_with(expander, stream, text, lead);
        bytes expected = lead;
        expected.insert(expected.end(), want.output.begin(), want.output.end());
        if (text) expected = crlf(expected);
        ASSERT_EQ(got.failure, want.failure) << "stream " << i;
        ASSERT_EQ(got.output.size(), expected.size()) << "stream " << i;
        ASSERT_TRUE(got.output == expected) << "stream " << i;
        if (!want.failure.empty()) ++failures_seen;
    }
    // The mix must have reached the failures as well as the clean ends.
    EXPECT_GT(failures_seen, 100u);
    expander.release_string_table();
}

// Codes of single bytes with clear codes between them, laid out so that the
// end code ends exactly on bit `bits` (9a + 10b bits: one segment reaches the
// 10-bit widths, the rest stay at 9).
std::vector<std::uint16_t> codes_ending_on_bit(std::mt19937_64& rng, std::size_t bits) {
    std::size_t ten = 0;
    while ((bits - 10 * ten) % 9 != 0) ++ten;
    std::size_t nine = (bits - 10 * ten) / 9;
    std::vector<std::uint16_t> codes;
    auto byte = [&] { return static_cast<std::uint16_t>(rng() % 256); };
    if (ten > 0) {
        // Code numbers 1 to 254 are 9 bits wide, 255 on 10 bits.
        for (std::size_t k = 0; k < 253 + ten; ++k) codes.push_back(byte());
        codes.push_back(256);
        nine -= 254;
    }
    while (nine > 254) {
        for (int k = 0; k < 253; ++k) codes.push_back(byte());
        codes.push_back(256);
        nine -= 254;
    }
    for (std::size_t k = 0; k + 1 < nine; ++k) codes.push_back(byte());
    codes.push_back(258);
    return codes;
}

// Every block boundary case of the reader: the end code on the last bit of a
// block (with and without bytes after it), streams that stop just before, on
// or after a boundary, and streams of random lengths.
TEST(ExpanderDifferential, BlockBoundariesMatchTheReferenceAndReadOnlyNeededBlocks) {
    lzw_expander expander;
    expander.allocate_string_table();
    reference::string_table table;
    std::mt19937_64 rng(7);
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
        auto codes = codes_ending_on_bit(rng, c.blocks * code_reader::block_size * 8);
        if (c.drop_end_code) codes.back() = 65;
        bytes stream = writer::pack_codes(codes);
        ASSERT_EQ(stream.size(), c.blocks * code_reader::block_size);
        if (c.change > 0) stream.resize(stream.size() + static_cast<std::size_t>(c.change), 0x5A);
        if (c.change < 0) stream.resize(stream.size() - static_cast<std::size_t>(-c.change));
        const reference::expansion want = reference::expand(stream, table);
        const production_result got = expand_with(expander, stream, false, {});
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, change " << c.change);
        ASSERT_EQ(got.failure, want.failure);
        ASSERT_TRUE(got.output == want.output);
        if (want.failure.empty()) {
            EXPECT_EQ(got.reads, static_cast<int>(c.blocks));
        }
        // A stream with no end code on a full block asks for one more block.
        if (c.drop_end_code) {
            EXPECT_EQ(want.failure, "End of data\n");
            EXPECT_EQ(got.reads, static_cast<int>(c.blocks) + 1);
        }
    }
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint16_t> codes;
        const std::size_t n = 3000 + rng() % 5000;
        for (std::size_t k = 0; k < n; ++k) codes.push_back(static_cast<std::uint16_t>(rng() % 256));
        codes.push_back(258);
        bytes stream = writer::pack_codes(codes);
        if (rng() % 2 == 0) {
            const std::size_t cut = 4096 * (1 + rng() % 2) + rng() % 5 - 2;
            stream.resize(std::min(cut, stream.size()));
        }
        const reference::expansion want = reference::expand(stream, table);
        const production_result got = expand_with(expander, stream, false, {});
        ASSERT_EQ(got.failure, want.failure) << i;
        ASSERT_TRUE(got.output == want.output) << i;
        if (want.failure.empty()) {
            std::size_t bits = 0;
            for (std::size_t k = 0; k < codes.size(); ++k) bits += writer::code_width(static_cast<unsigned>(k + 1));
            ASSERT_EQ(got.reads, static_cast<int>((bits + 32767) / 32768)) << i;
        }
    }
    expander.release_string_table();
}

// With the table full, code 4095 is never defined: it expands as the
// previous string plus its first character, and used again as the previous
// code it brings in whatever its entry holds.
TEST(ExpanderDifferential, CodesAtAndAfterAFullTableMatchTheReference) {
    lzw_expander expander;
    expander.allocate_string_table();
    reference::string_table table;
    const std::vector<std::vector<std::uint16_t>> tails = {
        {65, 4095, 4095, 258}, {65, 4095, 66, 4095, 258}, {4095, 4095, 4095, 258}, {300, 4095, 4094, 258}, {65, 4094, 4095, 258},
    };
    for (const auto& tail : tails) {
        for (unsigned filler : {65u, 0u}) {
            std::vector<std::uint16_t> codes(3836, static_cast<std::uint16_t>(filler));
            codes.insert(codes.end(), tail.begin(), tail.end());
            const bytes stream = writer::pack_codes(codes);
            const reference::expansion want = reference::expand(stream, table);
            const production_result got = expand_with(expander, stream, false, {});
            ASSERT_EQ(got.failure, want.failure);
            ASSERT_TRUE(got.output == want.output) << tail.size() << " " << filler;
        }
    }
    expander.release_string_table();
}

}  // namespace
}  // namespace tol
