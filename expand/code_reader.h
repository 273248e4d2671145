#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/lzw_codes.h"
#include "platform/byte_stream.h"

namespace tol {

// Reads a code stream: codes of 9 to 12 bits packed most significant bit
// first, with no gaps, across 4096-byte blocks read from the source only when
// a byte of them is needed.
class code_reader {
public:
    // Why a stream ended before its end code.
    enum class failure : unsigned char {
        none,
        premature_end,  // the last read delivered less than a block
        end_of_data,    // a full block, then nothing
    };

    static constexpr std::size_t block_size = 4096;
    // What a refill brings: six bytes, from one 8-byte load.
    static constexpr unsigned refill_bits = 48;
    // The most bits a position holds at hand: a refill comes with at most 11
    // left (fewer than a code of 12 bits) and brings refill_bits.
    static constexpr unsigned most_bits_at_hand = 11 + refill_bits;
    static_assert(16 + refill_bits == 64, "one 8-byte load: the two bytes holding the bits at hand, six new ones");

    // Where the next code begins. A decoding loop keeps its own copy in
    // locals, so that stores into the output cannot force it back to memory.
    // The low `count` bits of `bits` are the upcoming bits of the block, the
    // next code's first bit highest (the bits above them are spent ones).
    // `next` is the first byte not yet in `bits`, and whole 8-byte loads are
    // allowed while it lies below `refill_end`; then the two bytes before it
    // are in the block and are the lowest 16 bits of `bits`. A default
    // position after start_stream() is the start of the stream.
    struct position {
        const unsigned char* next = nullptr;
        const unsigned char* refill_end = nullptr;
        std::uint64_t bits = 0;
        unsigned count = 0;
    };

    // Makes the reader ready for the first code of a new code stream; nothing
    // of the previous stream carries over.
    void start_stream() {
        new_stream_ = true;
        last_block_ = false;
        failure_ = failure::none;
    }

    // The next code of `width` bits (9 to 12) at the caller's position, which
    // starts out as a default one for each stream. When the data runs out
    // before the code is complete, failed() says why and the code is the end
    // code, so that a decoding loop stops where it would stop anyway; the
    // loop asks failed() once the stream is over.
    std::uint16_t read_code(unsigned width, byte_source& source, position& at) {
        if (at.count < width && !refill(at)) [[unlikely]]
            at = fill_bytewise(width, source, at);
        return static_cast<std::uint16_t>(take(width, (1u << width) - 1, at));
    }

    // The pieces of read_code, for a decoding loop that checks the bits at
    // hand itself. refill() is called with fewer bits than a code needs; it
    // brings in 6 bytes (four codes at least, and still at most 59 bits), or
    // returns false when the block has fewer than 8 bytes left: then fill()
    // takes what the next code needs a byte at a time. take() needs `width`
    // bits at hand.
    static bool refill(position& at) {
        if (at.next >= at.refill_end) return false;
        // The two bytes before `next` hold the bits at hand (at most 11), so
        // one load from two bytes before keeps them and brings the next six.
        at.bits = load_big_endian(at.next - 2);
        at.next += refill_bits / 8;
        at.count += refill_bits;
        return true;
    }
    void fill(unsigned width, byte_source& source, position& at) {
        if (at.count < width && !refill(at)) at = fill_bytewise(width, source, at);
    }
    // `mask` is (1 << width) - 1, which a loop can keep beside the width.
    static std::size_t take(unsigned width, std::size_t mask, position& at) {
        at.count -= width;
        return (at.bits >> at.count) & mask;
    }

    // For a loop that takes codes straight from the block, by their places
    // in 8-byte loads (allowed at any byte below `refill_end`). Called where
    // a refill would be, with fewer bits at hand than a code needs, it
    // returns the byte that holds the next code's first bit and how many of
    // that byte's bits are spent.
    static const unsigned char* next_code_byte(const position& at, unsigned& spent) {
        spent = (0u - at.count) & 7;
        return at.next - (at.count + 7) / 8;
    }
    // And back: the position whose next code begins `spent` bits into `byte`,
    // which lies after the first byte of the block.
    static void resume_at(position& at, const unsigned char* byte, unsigned spent) {
        at.next = byte + 1;
        at.bits = static_cast<std::uint64_t>(byte[-1]) << 8 | byte[0];
        at.count = 8 - spent;
    }

    static std::uint64_t load_big_endian(const unsigned char* p) {
        std::uint64_t value;
        std::memcpy(&value, p, sizeof value);
        if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
        return value;
    }

    failure failed() const { return failure_; }

private:
    // Takes in single bytes until `width` bits are at hand, reading the next
    // block (or the first of a stream) only when a byte of it is needed.
    // When the data runs out it records why and gives the end code. The
    // position is passed by value so that the caller's copy never escapes.
    position fill_bytewise(unsigned width, byte_source& source, position at);
    void start_block(position& at) const;
    position fail(failure why, unsigned width);

    unsigned char block_[block_size] = {};
    std::size_t length_ = 0;  // bytes the last read put into the block
    bool new_stream_ = true;
    bool last_block_ = false; // set once a read delivered less than a full block
    failure failure_ = failure::none;
};

}  // namespace tol
