// out_stream as the decoder's destination: blocks of any size, after bytes
// put one at a time, in binary mode unchanged and in text mode with every
// line feed as CR LF and nothing else changed.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "tests/expand/expand_harness.h"

namespace tol::test {
namespace {

struct block_case {
    const char* name;
    std::size_t lead;        // bytes put one at a time first
    std::size_t block;       // then one block of this size
    std::size_t line_every;  // a line feed every so many bytes of it (0: none)
};

class DestinationBlocks : public ::testing::TestWithParam<block_case> {};

TEST_P(DestinationBlocks, ArriveInOrderAndTranslatedInTextMode) {
    const block_case& c = GetParam();
    random_bits random(c.block + c.lead);
    bytes lead(c.lead);
    for (auto& b : lead) b = static_cast<unsigned char>('a' + random.below(26));
    bytes block(c.block);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = c.line_every != 0 && i % c.line_every == c.line_every - 1 ? '\n' : random.byte();
        if (c.line_every == 0 && block[i] == '\n') block[i] = 'x';
    }
    // Carriage returns and line feeds side by side stay as they are, apart
    // from the CR that each line feed gains.
    if (block.size() >= 3) {
        block[0] = '\r';
        block[1] = '\n';
        block[2] = '\n';
    }
    bytes all = lead;
    all.insert(all.end(), block.begin(), block.end());
    for (const bool text : {false, true}) {
        capture_sink sink;
        {
            const auto out = std::make_unique<out_stream>(sink, text);
            for (const unsigned char b : lead) out->put(b);
            out->write(block.data(), block.size());
            out->flush();
        }
        const bytes want = text ? crlf(all) : all;
        EXPECT_TRUE(bytes(sink.text.begin(), sink.text.end()) == want) << (text ? "text" : "binary");
    }
}

constexpr std::size_t buffer = out_stream::buffer_size;

const block_case block_cases[] = {
    {"empty_block", 5, 0, 0},
    {"small_block", 0, 100, 7},
    {"block_filling_the_buffer", 0, buffer, 0},
    {"block_one_past_the_buffer", 0, buffer + 1, 0},
    {"block_after_lead_crossing_the_buffer", 10, buffer, 50},
    {"lead_filling_the_buffer_then_block", buffer, 3 * buffer + 17, 0},
    {"several_buffers_of_lines", 1, 5 * buffer + 3, 40},
    {"line_feed_at_every_byte", 0, buffer + 5, 1},
    {"line_feed_on_the_buffer_boundary", buffer - 1, 10, 1},
};

INSTANTIATE_TEST_SUITE_P(Blocks, DestinationBlocks, ::testing::ValuesIn(block_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tol::test
