/*
 * Makes LZW code streams for tests in two separate steps: data first becomes a list of codes, then
 * the list is packed into bits, each code as wide as its number since the stream start or the last
 * clear code demands. A test can thus inspect or hand-write codes without handling bits. With the
 * adaptive option pack::chunked_encoder does the work instead, and the list is read back from its
 * bytes.
 */
#include "tests/support/lzw_encoder.h"

#include <bit>
#include <memory>

#include "pack/chunked_encoder.h"
#include "format/lzw_codes.h"
#include "pack/lzw_encoder.h"

namespace tol::writer {
namespace {

constexpr std::uint16_t clear_code = tol::lzw_codes::clear_code;
constexpr std::uint16_t end_code = tol::lzw_codes::end_code;
constexpr unsigned first_string_code = tol::lzw_codes::first_string_code;
constexpr unsigned last_string_code = tol::lzw_codes::last_string_code;

class bit_packer {
public:
    // Bits already sent stay in the upper part of bits_ and do no harm, since the cast keeps only
    // the low eight. At 9 bits each, 65 and 258 give 0x20 and 0xC0 and leave two bits, which
    // finish pads to 0x80.
    void put(unsigned code, unsigned width) {
        bits_ = bits_ << width | (code & ((1u << width) - 1));
        count_ += width;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<unsigned char>(bits_ >> count_));
        }
    }
    std::vector<unsigned char> finish() {
        if (count_ > 0) out_.push_back(static_cast<unsigned char>(bits_ << (8 - count_)));
        count_ = 0;
        return std::move(out_);
    }

private:
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::vector<unsigned char> out_;
};

// The table maps (string code, next byte) to the code of the longer string.
// Entries carry the generation in which they were made, so a clear code
// empties the table without touching all of it.
class string_table {
public:
    string_table() : slots_(4096 * 256, 0) {}
    void clear() { ++generation_; }
    // Returns 0 for a string that is not in the table; string codes start above the byte values,
    // so 0 is free for this. Fresh slots hold generation 0 while generation_ starts at 1.
    unsigned find(unsigned code, unsigned char c) const {
        const std::uint32_t slot = slots_[code * 256 + c];
        return slot >> 16 == generation_ ? slot & 0xFFFF : 0;
    }
    void add(unsigned code, unsigned char c, unsigned value) { slots_[code * 256 + c] = generation_ << 16 | value; }

private:
    std::vector<std::uint32_t> slots_;
    std::uint32_t generation_ = 1;
};

struct vector_output final : pack::byte_output {
    std::vector<unsigned char> bytes;
    void write(const unsigned char* data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

std::vector<unsigned char> adaptive_compress(std::span<const unsigned char> data) {
    vector_output out;
    const auto encoder = std::make_unique<pack::chunked_encoder>(out);
    encoder->restart(1, data.size());
    encoder->feed(data);
    encoder->finish();
    return std::move(out.bytes);
}

// The codes of a packed stream, by the width schedule, up to the end code.
std::vector<std::uint16_t> unpack_codes(std::span<const unsigned char> stream) {
    std::vector<std::uint16_t> codes;
    std::size_t bit = 0;
    unsigned number = 0;
    // The first code of a segment is read as a plain byte, so end and clear codes count as such
    // only from the second on. The stream must contain an end code, as nothing else stops the
    // loop.
    while (codes.empty() || codes.back() != end_code || number == 1) {
        const unsigned width = code_width(++number);
        unsigned code = 0;
        for (unsigned k = 0; k < width; ++k, ++bit) code = code << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1u);
        codes.push_back(static_cast<std::uint16_t>(code));
        if (code == clear_code && number > 1) number = 0;
    }
    return codes;
}

}  // namespace

unsigned code_width(unsigned code_number) { return tol::lzw_codes::width_of_code_number(code_number); }

std::vector<std::uint16_t> lzw_codes(std::span<const unsigned char> data, compress_options options) {
    // Empty data is answered here because unpack_codes reads at least one code.
    if (options.adaptive) return data.empty() ? std::vector<std::uint16_t>{} : unpack_codes(adaptive_compress(data));
    std::vector<std::uint16_t> codes;
    // Every code stream stands for at least one byte: there is no code
    // stream for empty data, and writers store empty files instead.
    if (data.empty()) return codes;
    string_table table;
    unsigned next_code = first_string_code;
    unsigned current = data[0];
    unsigned since_clear = 0;
    for (std::size_t i = 1; i < data.size(); ++i) {
        const unsigned char c = data[i];
        // current is the code of the longest known string ending just before c. ABABABA gives 65
        // and 66, defining 259 (AB) and 260 (BA), then 259, defining 261 (ABA); the ABA left over
        // goes out as 261 after the loop.
        if (const unsigned longer = table.find(current, c); longer != 0) {
            current = longer;
            continue;
        }
        codes.push_back(static_cast<std::uint16_t>(current));
        ++since_clear;
        if (next_code <= last_string_code) table.add(current, c, next_code++);
        // Checked after the add, so a full table is cleared right behind the code that defined its
        // last entry. The byte c is not lost: it becomes current below and opens the new segment,
        // needing no table entry.
        if ((options.clear_when_full && next_code > last_string_code) ||
            (options.clear_interval != 0 && since_clear >= options.clear_interval)) {
            since_clear = 0;
            codes.push_back(clear_code);
            table.clear();
            next_code = first_string_code;
        }
        current = c;
    }
    codes.push_back(static_cast<std::uint16_t>(current));
    codes.push_back(end_code);
    return codes;
}

std::vector<unsigned char> pack_codes(std::span<const std::uint16_t> codes) {
    bit_packer packer;
    unsigned number = 0;
    for (const std::uint16_t code : codes) {
        packer.put(code, code_width(++number));
        // The clear code still has the width of its own number: as number 257 it takes 10 bits,
        // and the code after it 9.
        if (code == clear_code) number = 0;
    }
    return packer.finish();
}

std::vector<unsigned char> pack_codes_with_widths(std::span<const std::pair<std::uint16_t, unsigned>> codes) {
    bit_packer packer;
    for (const auto& [code, width] : codes) packer.put(code, width);
    return packer.finish();
}

std::vector<unsigned char> lzw_compress(std::span<const unsigned char> data, compress_options options) {
    if (options.adaptive) return adaptive_compress(data);
    const std::vector<std::uint16_t> codes = lzw_codes(data, options);
    return pack_codes(codes);
}

}  // namespace tol::writer
