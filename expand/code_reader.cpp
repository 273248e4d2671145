#include "expand/code_reader.h"


namespace tol {

code_reader::position code_reader::fill_bytewise(unsigned width, byte_source& source, position at) {
    if (new_stream_) {
        new_stream_ = false;
        length_ = source.read(block_, block_size);
        if (length_ < block_size) last_block_ = true;
        at = {};
        start_block(at);
    }
    while (at.count < width) {
        if (at.next == block_ + length_) {
            if (last_block_) return fail(failure::premature_end, width);
            length_ = source.read(block_, block_size);
            if (length_ == 0) return fail(failure::end_of_data, width);
            if (length_ < block_size) last_block_ = true;
            start_block(at);
        }
        at.bits = at.bits << 8 | *at.next++;
        at.count += 8;
    }
    // A refill needs the two bytes before `next` in the block: after a code
    // that began in the block before, the block's second byte is taken in
    // too (it is there whenever a refill is possible).
    if (at.next == block_ + 1 && length_ >= 2) {
        at.bits = at.bits << 8 | *at.next++;
        at.count += 8;
    }
    return at;
}

// The position after a failure: the end code at hand, and nothing to refill
// from.
code_reader::position code_reader::fail(failure why, unsigned width) {
    failure_ = why;
    last_block_ = true;
    length_ = 0;
    position at;
    at.next = at.refill_end = block_;
    at.bits = lzw_codes::end_code;
    at.count = width;
    return at;
}

// Points the position at the first byte of a block just read; the bits
// already taken in stay.
void code_reader::start_block(position& at) const {
    at.next = block_;
    // An 8-byte load at `next` stays within the delivered bytes.
    at.refill_end = length_ >= 8 ? block_ + length_ - 7 : block_;
}

}  // namespace tol
