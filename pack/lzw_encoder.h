#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "format/lzw_codes.h"

namespace tol::pack {

constexpr unsigned clear_code = lzw_codes::clear_code;
constexpr unsigned end_code = lzw_codes::end_code;
constexpr unsigned first_string_code = lzw_codes::first_string_code;
constexpr unsigned last_string_code = lzw_codes::last_string_code;

// When the encoder sends a clear code.
enum class clear_policy {
    never,     // code on with the full table to the end
    when_full, // right after the last entry has been defined
    interval,  // after every `interval` codes since the start or the last clear
    adaptive,  // once the table is full, when the ratio since the last clear stops improving
};

struct clear_setting {
    clear_policy policy = clear_policy::adaptive;
    unsigned interval = 0;  // for clear_policy::interval, at least 1
};

// The string table: (string code, next byte) to the code of the longer
// string, 0 for none (no string code is 0), looked up directly in a
// 256 x 4096 array of codes (2 MiB): one load and one branch per input byte,
// with no hash collisions to mispredict. Each byte has a row of its own,
// indexed by the code, so the codes that a run of similar strings visits lie
// close together. A clear empties only the entries in use.
class string_table {
public:
    static constexpr unsigned entry_count = last_string_code - first_string_code + 1;

    string_table() : slots_(new std::uint16_t[256 * 4096]()) {}

    unsigned find(unsigned code, unsigned char c) const { return slots_[slot_of(code, c)]; }
    void prefetch(unsigned code, unsigned char c) const { __builtin_prefetch(&slots_[slot_of(code, c)]); }
    void add(unsigned code, unsigned char c, unsigned value) {
        const std::uint32_t slot = slot_of(code, c);
        slots_[slot] = static_cast<std::uint16_t>(value);
        used_[used_count_++] = slot;
    }
    void clear() {
        for (unsigned k = 0; k < used_count_; ++k) slots_[used_[k]] = 0;
        used_count_ = 0;
    }

private:
    static std::uint32_t slot_of(unsigned code, unsigned char c) { return static_cast<std::uint32_t>(c) << 12 | code; }

    std::unique_ptr<std::uint16_t[]> slots_;
    std::uint32_t used_[entry_count];
    unsigned used_count_ = 0;
};

// Where the packed bytes go, a buffer at a time.
class byte_output {
public:
    virtual void write(const unsigned char* data, std::size_t size) = 0;

protected:
    ~byte_output() = default;
};

// LZW encoder of one code stream, fed in pieces: codes of 9 to 12 bits, each
// width given by the code's number since the start or the last clear code
// (the bit length of 257 + n, at most 12), packed most significant bit first.
// The first code and the code after every clear code are single bytes; the
// stream ends with the end code. Memory is fixed: the table and one buffer.
class lzw_encoder {
public:
    lzw_encoder(byte_output& out, clear_setting setting);
    lzw_encoder(const lzw_encoder&) = delete;
    lzw_encoder& operator=(const lzw_encoder&) = delete;

    // Starts a new code stream, dropping whatever the current one holds.
    void restart(clear_setting setting);

    void feed(std::span<const unsigned char> data);
    // Sends the last string and the end code, pads the last byte with zero
    // bits and hands over everything still buffered. Nothing at all is
    // written for empty input: there is no code stream of no bytes.
    void finish();

    // Where a stream left open stops: the bits that do not fill a byte, and
    // the width of the code that would come next.
    struct open_end {
        unsigned bits = 0;  // the low `bit_count` bits, fewer than 8
        unsigned bit_count = 0;
        unsigned next_width = 9;
    };
    // Sends the last string and hands over every whole byte, but no end
    // code: the caller writes the rest of the stream after the returned end.
    open_end finish_open();

    std::uint64_t bytes_in() const { return in_total_; }
    // Bytes of code stream so far, the partly filled last byte included.
    std::uint64_t bytes_out() const { return (bits_out() + 7) / 8; }

private:
    static constexpr std::size_t buffer_size = 1 << 16;
    static constexpr unsigned no_string = 0xFFFF;

    template <clear_policy policy>
    void feed_with(std::span<const unsigned char> data);
    void put(unsigned code);
    void flush_buffer();
    std::uint64_t bits_out() const { return (written_ + buffered_) * 8 + bit_count_; }
    bool clear_due(std::uint64_t position, unsigned clear_width);

    byte_output& out_;
    clear_setting setting_;
    string_table table_;
    unsigned current_ = no_string;  // the code of the string matched so far
    unsigned next_code_ = first_string_code;
    unsigned code_number_ = 0;      // codes since the start or the last clear, up to 1791
    unsigned width_ = 9;            // of the next code
    unsigned since_clear_ = 0;      // codes since the start or the last clear, for the interval policy
    std::uint64_t in_total_ = 0;

    // The ratio watch of the adaptive policy: where the current table's
    // segment of input and output began, and the best ratio seen in it.
    std::uint64_t segment_in_start_ = 0;
    std::uint64_t segment_bits_start_ = 0;
    std::uint64_t checkpoint_ = 0;
    double best_ratio_ = 0;

    // Output: whole bytes go to the buffer, up to 31 bits wait in bit_buffer_.
    std::uint64_t bit_buffer_ = 0;
    unsigned bit_count_ = 0;
    std::uint64_t written_ = 0;  // bytes handed to out_
    std::size_t buffered_ = 0;
    unsigned char buffer_[buffer_size];
};

}  // namespace tol::pack
