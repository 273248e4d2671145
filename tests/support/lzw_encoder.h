#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tol::writer {

// The width of code number n of a stream (counted from 1 at the start and
// again after every clear code): the bit length of 257 + n, at most 12.
unsigned code_width(unsigned code_number);

struct compress_options {
    // Emit a clear code each time the string table has filled up, instead of
    // coding on with the full table.
    bool clear_when_full = false;
    // When not 0, emit a clear code after every `clear_interval` codes
    // (counted from the stream start or the last clear code), as encoders
    // that restart on a fixed schedule do.
    unsigned clear_interval = 0;
    // Leave the clear codes to tolpack's encoder, which sends one when the
    // ratio stops improving once the table is full, and codes the data in
    // chunks of pack::chunk_size bytes joined by clear codes (the other
    // fields are then ignored). The result is exactly what tolpack writes by
    // default.
    bool adaptive = false;
};

// LZW-compresses bytes into a complete code stream ending with the end code.
// Empty data has no code stream: the result is empty.
std::vector<unsigned char> lzw_compress(std::span<const unsigned char> data, compress_options options = {});

// The codes that lzw_compress would pack, end code included.
std::vector<std::uint16_t> lzw_codes(std::span<const unsigned char> data, compress_options options = {});

// Packs a hand-made list of codes with the widths of the schedule above (a
// clear code restarts the count), most significant bit first, zero padding.
std::vector<unsigned char> pack_codes(std::span<const std::uint16_t> codes);

// Packs (code, width) pairs exactly as given.
std::vector<unsigned char> pack_codes_with_widths(std::span<const std::pair<std::uint16_t, unsigned>> codes);

}  // namespace tol::writer
