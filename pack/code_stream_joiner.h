#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/lzw_encoder.h"

namespace tol::pack {

// Joins the code streams of consecutive chunks, each coded from a fresh
// table and left open, into one code stream: a chunk's codes follow the last
// code of the chunk before it with no gap (codes are not byte-aligned, so
// every byte is shifted to where the stream stands), a clear code at the
// width of the code that would have come next goes between two chunks, and
// the end code follows the last.
class code_stream_joiner final : public byte_output {
public:
    explicit code_stream_joiner(byte_output& out) : out_(out) {}
    code_stream_joiner(const code_stream_joiner&) = delete;
    code_stream_joiner& operator=(const code_stream_joiner&) = delete;

    // Starts a new code stream, dropping whatever the current one holds.
    void restart();

    // Called before the first bytes of each chunk.
    void begin_chunk();
    // The whole bytes of the current chunk, in as many pieces as need be.
    void write(const unsigned char* data, std::size_t size) override;
    void end_chunk(const lzw_encoder::open_end& end);
    // Sends the end code, pads the last byte with zero bits and hands over
    // everything. Nothing is written when no chunk was joined.
    void finish();

    // Bytes of code stream so far, the partly filled last byte included.
    std::uint64_t bytes_out() const { return written_ + buffered_ + (carry_count_ > 0); }

private:
    static constexpr std::size_t buffer_size = 1 << 16;

    void put_bits(unsigned bits, unsigned count);
    void flush_buffer();

    byte_output& out_;
    bool chunk_ended_ = false;  // a chunk was joined, so a clear or the end code is due
    unsigned next_width_ = lzw_codes::first_width;  // of that code
    // The stream's last bits that do not fill a byte yet, in the low bits.
    unsigned carry_ = 0;
    unsigned carry_count_ = 0;
    std::uint64_t written_ = 0;  // bytes handed to out_
    std::size_t buffered_ = 0;
    unsigned char buffer_[buffer_size];
};

}  // namespace tol::pack
