#include "expand/code_reader.h"

#include "platform/fatal_error.h"

namespace tol {

std::uint16_t code_reader::read_code(unsigned width, byte_source& source) {
    if (new_stream_) {
        new_stream_ = false;
        index_ = 0;
        bit_offset_ = 0;
        length_ = source.read(block_, block_size);
        if (length_ < block_size) last_block_ = true;
    }
    // The code takes the untaken low bits of the current byte, then a whole
    // byte if 8 or more bits are still needed, then the top bits of one more.
    unsigned remaining = width - (8 - bit_offset_);
    unsigned code = (fetch_byte(source) & (0xFFu >> bit_offset_)) << remaining;
    ++index_;
    bit_offset_ = 0;
    if (remaining >= 8) {
        remaining -= 8;
        code |= fetch_byte(source) << remaining;
        ++index_;
    }
    if (remaining > 0) {
        code |= fetch_byte(source) >> (8 - remaining);
        bit_offset_ = remaining;
    }
    return static_cast<std::uint16_t>(code);
}

unsigned code_reader::next_block(byte_source& source) {
    if (last_block_) throw fatal_error("Premature end of data\n");
    length_ = source.read(block_, block_size);
    if (length_ == 0) throw fatal_error("End of data\n");
    if (length_ < block_size) last_block_ = true;
    index_ = 0;
    return block_[0];
}

}  // namespace tol
