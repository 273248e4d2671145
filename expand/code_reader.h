#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_stream.h"

namespace tol {

// Reads a code stream: codes of 9 to 12 bits packed most significant bit
// first, with no gaps, across 4096-byte blocks read from the source only when
// a byte of them is needed.
class code_reader {
public:
    static constexpr std::size_t block_size = 4096;

    // Where the next code begins, in bits from the start of the input block,
    // and how many bits the block holds. A decoding loop keeps its own copy in
    // a local, so that stores into the output cannot force it back to memory.
    struct position {
        std::size_t bit = 0;
        std::size_t end = 0;
    };

    // Makes the reader ready for the first code of a new code stream; nothing
    // of the previous stream carries over.
    void start_stream() {
        new_stream_ = true;
        last_block_ = false;
        at_ = {};
    }

    // The next code of `width` bits (9 to 12). Throws fatal_error when the
    // data runs out before the code is complete.
    std::uint16_t read_code(unsigned width, byte_source& source) { return read_code(width, source, at_); }

    // The same with the position held by the caller; a default position
    // after start_stream() is the start of the stream.
    std::uint16_t read_code(unsigned width, byte_source& source, position& at) {
        if (at.bit + width <= at.end) [[likely]] {
            // The code lies in bytes already delivered: take its bits from a
            // big-endian 32-bit window (offset + width is at most 19 bits).
            const unsigned char* p = block_ + (at.bit >> 3);
            const std::uint32_t window = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                                         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
            const auto code = static_cast<std::uint16_t>((window << (at.bit & 7)) >> (32 - width));
            at.bit += width;
            return code;
        }
        const read_result r = read_code_across_blocks(width, source, at);
        at = r.at;
        return r.code;
    }

private:
    struct read_result {
        std::uint16_t code;
        position at;
    };
    // A code that needs a byte not yet delivered: the first of a stream, or
    // one that crosses or begins at the end of the block. The position is
    // passed by value so that the caller's copy never escapes.
    read_result read_code_across_blocks(unsigned width, byte_source& source, position at);
    unsigned fetch_byte(std::size_t& index, byte_source& source);

    // Three bytes beyond the block keep the 32-bit window inside the array;
    // their contents never reach a code.
    unsigned char block_[block_size + 3] = {};
    std::size_t length_ = 0;  // bytes the last read put into the block
    position at_;             // for read_code without a caller's position
    bool new_stream_ = true;
    bool last_block_ = false; // set once a read delivered less than a full block
};

}  // namespace tol
