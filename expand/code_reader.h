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

    // Makes the reader ready for the first code of a new code stream; nothing
    // of the previous stream carries over.
    void start_stream() {
        new_stream_ = true;
        last_block_ = false;
    }

    // The next code of `width` bits (9 to 12). Throws fatal_error when the
    // data runs out before the code is complete.
    std::uint16_t read_code(unsigned width, byte_source& source);

private:
    unsigned fetch_byte(byte_source& source) {
        if (index_ < length_) return block_[index_];
        return next_block(source);
    }
    unsigned next_block(byte_source& source);

    unsigned char block_[block_size];
    std::size_t length_ = 0;  // bytes the last read put into the block
    std::size_t index_ = 0;   // the byte in which the next code begins
    unsigned bit_offset_ = 0; // bits of that byte already taken, from the top
    bool new_stream_ = true;
    bool last_block_ = false; // set once a read delivered less than a full block
};

}  // namespace tol
