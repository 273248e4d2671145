// Text-mode translation: every line feed becomes CR LF and nothing else
// changes, whichever copy the processor takes, wherever the line feeds fall
// against the 16-byte chunks and the end of the room, and through the output
// stream in blocks of any size.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/line_feeds.h"
#include "tests/support/capture_sink.h"
#include "tests/support/text_mode.h"

namespace tol {
namespace {

using bytes = std::vector<unsigned char>;
using copy_function = line_feed_copy (*)(const unsigned char*, const unsigned char*, unsigned char*, unsigned char*);

struct copy_variant {
    const char* name;
    copy_function copy;
};
const copy_variant variants[] = {
    {"fastest", copy_with_carriage_returns},
    {"by_masks", copy_with_carriage_returns_by_masks},
};

bytes to_bytes(std::string_view text) { return bytes(text.begin(), text.end()); }

// Guard bytes around the room catch a write before its start or past its end.
constexpr std::size_t guard = 64;
constexpr unsigned char guard_byte = 0xA5;

struct copy_outcome {
    std::size_t taken = 0;  // input bytes consumed
    bytes written;          // the room up to the returned end
};

copy_outcome run_copy(copy_function copy, const bytes& input, std::size_t room) {
    bytes area(guard + room + guard, guard_byte);
    unsigned char* const out = area.data() + guard;
    const line_feed_copy result = copy(input.data(), input.data() + input.size(), out, out + room);
    EXPECT_GE(result.in, input.data());
    EXPECT_LE(result.in, input.data() + input.size());
    EXPECT_GE(result.out, out);
    EXPECT_LE(result.out, out + room);
    for (std::size_t i = 0; i < guard; ++i) {
        EXPECT_EQ(area[i], guard_byte) << "written before the room, " << guard - i << " bytes";
        EXPECT_EQ(area[guard + room + i], guard_byte) << "written past the room, " << i + 1 << " bytes";
    }
    return {static_cast<std::size_t>(result.in - input.data()), bytes(out, result.out)};
}

// How much of `input` a room of `room` bytes takes whole: each byte, a line
// feed as two, while it fits.
std::size_t fitting_prefix(const bytes& input, std::size_t room) {
    std::size_t used = 0;
    std::size_t taken = 0;
    for (const unsigned char b : input) {
        const std::size_t need = b == '\n' ? 2 : 1;
        if (used + need > room) break;
        used += need;
        ++taken;
    }
    return taken;
}

// The copy takes the longest prefix that fits, and writes exactly its
// translation.
void expect_translated(copy_function copy, const bytes& input, std::size_t room) {
    const copy_outcome got = run_copy(copy, input, room);
    const std::size_t taken = fitting_prefix(input, room);
    EXPECT_EQ(got.taken, taken);
    const bytes prefix(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(taken));
    EXPECT_TRUE(got.written == test::crlf(prefix)) << "input of " << input.size() << " bytes, room " << room;
}

struct edge_case {
    const char* name;
    std::string input;
    std::size_t room;   // room for the output
    std::size_t taken;  // input bytes the copy must take
    std::string want;   // what it must write
};

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// Inputs laid out against the 16-byte chunks (line feeds at their first and
// last bytes and across them), rooms that end exactly at or one short of a
// translation, and carriage returns that are already there.
const edge_case edge_cases[] = {
    {"empty_input", "", 100, 0, ""},
    {"empty_room", "abc", 0, 0, ""},
    {"no_line_feed", "abcdef", 100, 6, "abcdef"},
    {"one_line_feed", "ab\ncd", 100, 5, "ab\r\ncd"},
    {"carriage_return_before_line_feed_stays", "a\r\nb", 100, 4, "a\r\r\nb"},
    {"lone_carriage_returns_stay", "\r\ra\r", 100, 4, "\r\ra\r"},
    {"only_line_feeds", "\n\n\n", 100, 3, "\r\n\r\n\r\n"},
    {"line_feed_first_and_last_of_a_chunk", "\n" + repeated('x', 14) + "\n" + repeated('y', 20), 100, 36,
     "\r\n" + repeated('x', 14) + "\r\n" + repeated('y', 20)},
    {"line_feed_first_of_the_second_chunk", repeated('x', 16) + "\n" + repeated('y', 31), 100, 48,
     repeated('x', 16) + "\r\n" + repeated('y', 31)},
    {"every_byte_a_line_feed_over_three_chunks", repeated('\n', 48), 200, 48, test::crlf(repeated('\n', 48))},
    {"three_line_feeds_in_a_chunk", "a\nb\nc\n" + repeated('d', 27), 100, 33, "a\r\nb\r\nc\r\n" + repeated('d', 27)},
    {"room_fits_exactly", repeated('x', 40) + "\n", 42, 41, repeated('x', 40) + "\r\n"},
    {"room_one_short_of_a_line_feed", repeated('x', 40) + "\nz", 41, 40, repeated('x', 40)},
    {"room_one_short_of_a_plain_byte", repeated('x', 41), 40, 40, repeated('x', 40)},
    {"room_ends_after_a_line_feed", repeated('\n', 40), 41, 20, test::crlf(repeated('\n', 20))},
    {"room_of_one_byte_and_a_line_feed", "\nabc", 1, 0, ""},
    {"long_input_small_room", repeated('a', 200) + "\n", 33, 33, repeated('a', 33)},
};

class LineFeedEdges : public ::testing::TestWithParam<edge_case> {};

TEST_P(LineFeedEdges, TakeWhatFitsAndTranslateIt) {
    const edge_case& c = GetParam();
    const bytes input = to_bytes(c.input);
    for (const copy_variant& v : variants) {
        SCOPED_TRACE(v.name);
        const copy_outcome got = run_copy(v.copy, input, c.room);
        EXPECT_EQ(got.taken, c.taken);
        EXPECT_EQ(std::string(got.written.begin(), got.written.end()), c.want);
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, LineFeedEdges, ::testing::ValuesIn(edge_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Random inputs of every kind of line feed density, against the reference
// translation, with rooms from none to more than enough.
struct density_case {
    const char* name;
    unsigned line_feed_per_256;  // chance of a line feed at each byte
    unsigned carriage_return_per_256;
};
const density_case densities[] = {
    {"no_line_feeds", 0, 0},
    {"lines_of_text", 6, 0},
    {"short_lines_with_carriage_returns", 40, 40},
    {"half_line_feeds", 128, 0},
    {"all_line_feeds", 256, 0},
};

class LineFeedDensities : public ::testing::TestWithParam<density_case> {};

TEST_P(LineFeedDensities, MatchTheReferenceTranslation) {
    const density_case& c = GetParam();
    std::mt19937_64 random(c.line_feed_per_256 * 1000 + c.carriage_return_per_256);
    for (int round = 0; round < 300; ++round) {
        bytes input(random() % 300);
        for (unsigned char& b : input) {
            const unsigned roll = static_cast<unsigned>(random() % 256);
            if (roll < c.line_feed_per_256)
                b = '\n';
            else if (roll < c.line_feed_per_256 + c.carriage_return_per_256)
                b = '\r';
            else
                b = static_cast<unsigned char>('a' + random() % 26);
        }
        const std::size_t room = round % 3 == 0 ? 2 * input.size() + 1 : random() % (2 * input.size() + 2);
        for (const copy_variant& v : variants) {
            SCOPED_TRACE(v.name);
            expect_translated(v.copy, input, room);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, LineFeedDensities, ::testing::ValuesIn(densities),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Through the output stream: a text-mode stream gives what a binary one
// gives with its line feeds as CR LF, for blocks of every size, empty ones
// and bytes put one at a time among them; and it drains whole buffers but
// for the last write, a CR LF split over two drains where it falls on the
// buffer's end.
TEST(TextStream, IsTheBinaryStreamTranslated) {
    std::mt19937_64 random(7);
    constexpr std::size_t buffer = out_stream::buffer_size;
    const std::size_t block_sizes[] = {0, 1, 15, 16, 17, 31, 32, 33, 4095, buffer - 1, buffer, buffer + 1, 3 * buffer};
    bytes data(9 * buffer);
    for (unsigned char& b : data) {
        const unsigned roll = static_cast<unsigned>(random() % 64);
        b = roll < 3 ? '\n' : roll < 4 ? '\r' : static_cast<unsigned char>(' ' + random() % 95);
    }
    // A line feed whose CR is the last byte of the first buffer.
    std::size_t translated = 0;
    for (unsigned char& b : data) {
        if (translated == buffer - 1) {
            b = '\n';
            break;
        }
        translated += b == '\n' ? 2 : 1;
    }

    struct recording_sink final : byte_sink {
        std::string text;
        std::vector<std::size_t> sizes;
        void write(const unsigned char* d, std::size_t n) override {
            text.append(reinterpret_cast<const char*>(d), n);
            sizes.push_back(n);
        }
    };
    recording_sink binary_sink;
    recording_sink text_sink;
    {
        out_stream binary_out(binary_sink, false);
        out_stream text_out(text_sink, true);
        std::size_t at = 0;
        while (at < data.size()) {
            const std::size_t pick = block_sizes[random() % std::size(block_sizes)];
            const std::size_t n = std::min(pick, data.size() - at);
            if (random() % 4 == 0 && n > 0) {
                for (std::size_t i = 0; i < n; ++i) {
                    binary_out.put(data[at + i]);
                    text_out.put(data[at + i]);
                }
            } else {
                binary_out.write(data.data() + at, n);
                text_out.write(data.data() + at, n);
            }
            at += n;
        }
        binary_out.flush();
        text_out.flush();
    }
    EXPECT_EQ(binary_sink.text, std::string(data.begin(), data.end()));
    EXPECT_TRUE(text_sink.text == test::crlf(binary_sink.text));
    ASSERT_FALSE(text_sink.sizes.empty());
    for (std::size_t i = 0; i + 1 < text_sink.sizes.size(); ++i) EXPECT_EQ(text_sink.sizes[i], buffer) << i;
}

}  // namespace
}  // namespace tol
