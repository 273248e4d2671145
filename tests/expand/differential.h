#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "expand/lzw_expander.h"
#include "tests/expand/expand_harness.h"
#include "tests/support/reference_expander.h"
#include "tests/support/lzw_encoder.h"

// One stream generator and one comparer for every check of the production
// expander against the reference expander: the unit tests, the round trips
// and the differential fuzz target.
namespace tol::test::differential {

// The encoder policies that archives come with.
struct policy {
    const char* name;
    writer::compress_options options;
};
inline const policy policies[] = {
    {"never_clears", {}},
    {"clear_when_full", {.clear_when_full = true}},
    {"clear_every_1000", {.clear_interval = 1000}},
};

// Code streams of every sort, from a seed: well-formed ones of each encoder
// policy, random and damaged ones, and hostile ones aimed at the corners of
// the algorithm and of the reader's blocks.
class stream_generator {
public:
    explicit stream_generator(std::uint64_t seed) : random_(seed) {}

    // One stream of a kind chosen at random.
    bytes any();

    // Data that compresses like text, binary or runs.
    bytes data(std::size_t size);
    // `data` compressed with a random policy.
    bytes well_formed(std::size_t size);
    // Codes that reach every corner: bytes, 256, 257, 258, the next free
    // code, codes just below and above it, far above it, 4095.
    bytes random_codes(std::size_t count, bool clears);
    // Mostly codes that mean something where they stand.
    bytes meaningful_codes();
    // A well-formed stream with bits flipped, cut short (inside a block or
    // on a block boundary), a byte taken out or put in.
    bytes mutated();
    bytes random_bytes();
    // Codes above the next free one that then get defined from themselves:
    // prefix loops that only the stack limit ends.
    bytes prefix_loop();
    // Clear codes right after clear codes, 257 and the end code as the code
    // after a clear.
    bytes clear_after_clear();
    // Byte codes with clear codes between them, laid out so that the last
    // code (the end code, or a byte code when `end_code` is false) ends on
    // the last bit of `blocks` 4096-byte blocks.
    std::vector<std::uint16_t> codes_ending_on_block(std::size_t blocks, bool end_code);
    // A stream that fills the table and goes on with `tail`.
    bytes full_table_then(std::span<const std::uint16_t> tail, std::uint16_t filler);

    random_bits& random() { return random_; }

private:
    random_bits random_;
};

// What an expansion gave: the bytes that reached the destination and the
// fatal message, with how the source was read.
struct outcome {
    bytes output;
    std::string failure;
    std::size_t reads = 0;
    std::size_t largest_read = 0;
};

// The production expander and the reference, each with its string table
// carried from one stream to the next, as through the members of an archive.
class comparer {
public:
    comparer();

    // Both tables zero-filled again, as at the start of a run.
    void restart();

    // Expands `stream` with both. The production expander writes into a
    // destination (text mode or not) that already holds `lead`. Returns the
    // first difference in words, empty when the bytes and the message agree.
    std::string compare(std::span<const unsigned char> stream, bool text = false,
                        std::span<const unsigned char> lead = {});

    const outcome& production() const { return production_; }
    const reference::expansion& reference() const { return reference_; }

private:
    std::unique_ptr<lzw_expander> expander_;
    reference::string_table table_;
    outcome production_;
    reference::expansion reference_;
};

}  // namespace tol::test::differential
