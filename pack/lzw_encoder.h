#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace tol::pack {

constexpr unsigned clear_code = 256;
constexpr unsigned end_code = 258;
constexpr unsigned first_string_code = 259;
constexpr unsigned last_string_code = 4094;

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
// string, in an open-addressing hash table; a slot holds the 20-bit key over
// the 12-bit code, and 0 is an empty slot, as no string code is 0.
//
// The loop walks from slot to slot through a chain of dependent loads, so
// the home slot is the code XOR the byte shifted up, one instruction on that
// chain, and it is tested with one branch. At a load below 1/16 a lookup
// nearly always ends there; the rest step on by a stride taken from the key,
// so that strings with nearby homes do not pile up.
class string_table {
public:
    static constexpr unsigned slot_bits = 16;
    static constexpr unsigned slot_count = 1u << slot_bits;
    static constexpr unsigned entry_count = last_string_code - first_string_code + 1;
    static_assert(slot_count >= 16 * entry_count, "the load factor stays below 1/16");
    static_assert(slot_bits >= 12 && slot_bits <= 20, "the home slot takes every code bit and the byte's bits");

    string_table() : slots_(new std::uint32_t[slot_count]()) {}

    // The code of the string `code` followed by `c`, or 0.
    unsigned find(unsigned code, unsigned char c) const {
        const std::uint32_t key = code << 8 | c;
        const std::uint32_t i = home(code, c);
        const std::uint32_t slot = slots_[i];
        if (slot >> 12 == key) [[likely]] return slot & 0xFFF;
        return slot == 0 ? 0 : find_displaced(key, i);
    }
    // Adds a string that find has just reported missing.
    void add(unsigned code, unsigned char c, unsigned value) {
        const std::uint32_t key = code << 8 | c;
        std::uint32_t i = home(code, c);
        const std::uint32_t step = stride(key);
        while (slots_[i] != 0) i = (i + step) & (slot_count - 1);
        slots_[i] = key << 12 | value;
        used_[used_count_++] = static_cast<std::uint16_t>(i);
    }
    // Empties the slots in use only: a clear every few codes stays cheap.
    void clear() {
        for (unsigned k = 0; k < used_count_; ++k) slots_[used_[k]] = 0;
        used_count_ = 0;
    }

private:
    static std::uint32_t home(unsigned code, unsigned char c) {
        return (code ^ static_cast<unsigned>(c) << (slot_bits - 8)) & (slot_count - 1);
    }
    // Odd, so that the probe visits every slot.
    static std::uint32_t stride(std::uint32_t key) { return ((key * 2654435761u) >> (32 - slot_bits)) | 1u; }

    unsigned find_displaced(std::uint32_t key, std::uint32_t i) const {
        const std::uint32_t step = stride(key);
        for (;;) {
            i = (i + step) & (slot_count - 1);
            const std::uint32_t slot = slots_[i];
            if (slot == 0) return 0;
            if (slot >> 12 == key) return slot & 0xFFF;
        }
    }

    std::unique_ptr<std::uint32_t[]> slots_;
    std::uint16_t used_[entry_count];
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

    std::uint64_t bytes_in() const { return in_total_; }
    // Bytes of code stream so far, the partly filled last byte included.
    std::uint64_t bytes_out() const { return (bits_total_ + 7) / 8; }

private:
    static constexpr std::size_t buffer_size = 1 << 16;
    static constexpr unsigned no_string = 0xFFFF;

    void put(unsigned code);
    void flush_buffer();
    bool clear_due(std::uint64_t position, unsigned width);

    byte_output& out_;
    clear_setting setting_;
    string_table table_;
    unsigned current_ = no_string;  // the code of the string matched so far
    unsigned next_code_ = first_string_code;
    unsigned code_number_ = 0;      // codes since the start or the last clear, up to 1791
    unsigned width_ = 9;
    unsigned since_clear_ = 0;      // codes since the start or the last clear, for the interval policy

    // The ratio watch of the adaptive policy.
    std::uint64_t in_total_ = 0;
    std::uint64_t bits_total_ = 0;
    std::uint64_t segment_in_start_ = 0;
    std::uint64_t segment_bits_start_ = 0;
    std::uint64_t checkpoint_ = 0;
    double best_ratio_ = 0;

    std::uint64_t bit_buffer_ = 0;
    unsigned bit_count_ = 0;
    std::size_t buffered_ = 0;
    unsigned char buffer_[buffer_size];
};

}  // namespace tol::pack
