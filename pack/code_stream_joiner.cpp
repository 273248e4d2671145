/*
 * Splices the chunks' codes at bit level: up to seven bits that do not fill a byte wait in carry_,
 * and what comes next is shifted in behind them. For each chunk the calls run begin_chunk, write
 * as often as needed, end_chunk, with finish after the last. Bytes collect in buffer_ on the way
 * to out_, except where the stream stands on a byte boundary.
 */
#include "pack/code_stream_joiner.h"

#include <bit>
#include <cstring>

namespace tol::pack {
namespace {

// The stream's first bit is the top bit of its first byte, so only in a big-endian word does a
// shift move bits from one byte into the next.
std::uint64_t big_endian(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
}

}  // namespace

void code_stream_joiner::restart() {
    chunk_ended_ = false;
    next_width_ = lzw_codes::first_width;
    carry_ = 0;
    carry_count_ = 0;
    written_ = 0;
    buffered_ = 0;
}

void code_stream_joiner::begin_chunk() {
    if (chunk_ended_) put_bits(clear_code, next_width_);
    chunk_ended_ = false;
}

void code_stream_joiner::write(const unsigned char* data, std::size_t size) {
    // This case cannot fall through to the loops: with shift 0 the word loop would shift by 64,
    // which is undefined. The buffer goes out first to keep the bytes in order.
    if (carry_count_ == 0) {
        // On a byte boundary the bytes go as they are, without a copy.
        flush_buffer();
        if (size > 0) out_.write(data, size);
        written_ += size;
        return;
    }
    const unsigned shift = carry_count_;
    const std::uint64_t low_bits = (std::uint64_t{1} << shift) - 1;
    std::uint64_t carry = carry_;
    std::size_t i = 0;
    while (i < size) {
        if (buffered_ > buffer_size - 8) flush_buffer();
        // Eight bytes at a time: the carried bits, then all but the low
        // `shift` bits of the word, which are carried on.
        for (; size - i >= 8 && buffered_ <= buffer_size - 8; i += 8, buffered_ += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            word = big_endian(word);
            const std::uint64_t shifted = big_endian(carry << (64 - shift) | word >> shift);
            std::memcpy(buffer_ + buffered_, &shifted, 8);
            carry = word & low_bits;
        }
        for (; i < size && size - i < 8 && buffered_ < buffer_size; ++i) {
            // With the 3 carried bits 101, the byte 0xF0 gives 0xA0 | 0x1E = 0xBE and carries 000.
            buffer_[buffered_++] = static_cast<unsigned char>(carry << (8 - shift) | data[i] >> shift);
            carry = data[i] & low_bits;
        }
    }
    carry_ = static_cast<unsigned>(carry);
}

void code_stream_joiner::end_chunk(const lzw_encoder::open_end& end) {
    put_bits(end.bits, end.bit_count);
    next_width_ = end.next_width;
    chunk_ended_ = true;
}

void code_stream_joiner::finish() {
    if (!chunk_ended_) return;
    put_bits(end_code, next_width_);
    if (carry_count_ > 0) put_bits(0, 8 - carry_count_);
    flush_buffer();
    chunk_ended_ = false;
}

void code_stream_joiner::put_bits(unsigned bits, unsigned count) {
    // `bits` must have nothing set above its low `count` bits, or it would overwrite the carry.
    // Carry 101 and the nine bits 100000000 send 0xB0 and keep four zero bits.
    std::uint32_t pending = static_cast<std::uint32_t>(carry_) << count | bits;
    unsigned pending_count = carry_count_ + count;
    while (pending_count >= 8) {
        pending_count -= 8;
        if (buffered_ == buffer_size) flush_buffer();
        buffer_[buffered_++] = static_cast<unsigned char>(pending >> pending_count);
    }
    carry_ = pending & ((1u << pending_count) - 1);
    carry_count_ = pending_count;
}

void code_stream_joiner::flush_buffer() {
    if (buffered_ > 0) out_.write(buffer_, buffered_);
    written_ += buffered_;
    buffered_ = 0;
}

}  // namespace tol::pack
