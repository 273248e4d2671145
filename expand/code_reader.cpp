#include "expand/code_reader.h"

#include "platform/fatal_error.h"

namespace tol {

code_reader::read_result code_reader::read_code_across_blocks(unsigned width, byte_source& source, position at) {
    if (new_stream_) {
        new_stream_ = false;
        at.bit = 0;
        length_ = source.read(block_, block_size);
        if (length_ < block_size) last_block_ = true;
    }
    std::size_t index = at.bit >> 3;
    const unsigned bit_offset = at.bit & 7;
    // The code takes the untaken low bits of the current byte, then a whole
    // byte if 8 or more bits are still needed, then the top bits of one more.
    // Each byte is fetched only when it is needed, so a block is read only
    // when the code reaches it.
    unsigned remaining = width - (8 - bit_offset);
    unsigned code = (fetch_byte(index, source) & (0xFFu >> bit_offset)) << remaining;
    ++index;
    if (remaining >= 8) {
        remaining -= 8;
        code |= fetch_byte(index, source) << remaining;
        ++index;
    }
    std::size_t next_bit = index * 8;
    if (remaining > 0) {
        code |= fetch_byte(index, source) >> (8 - remaining);
        next_bit = index * 8 + remaining;
    }
    return {static_cast<std::uint16_t>(code), {next_bit, length_ * 8}};
}

unsigned code_reader::fetch_byte(std::size_t& index, byte_source& source) {
    if (index < length_) return block_[index];
    if (last_block_) throw fatal_error("Premature end of data\n");
    length_ = source.read(block_, block_size);
    if (length_ == 0) throw fatal_error("End of data\n");
    if (length_ < block_size) last_block_ = true;
    index = 0;
    return block_[0];
}

}  // namespace tol
