#include "pack/lzw_encoder.h"

#include <algorithm>

namespace tol::pack {
namespace {

// The adaptive policy looks at the ratio every this many input bytes once the
// table is full: often enough to follow a change in the data, seldom enough
// that a short stretch of poor matches does not throw a good table away.
constexpr std::uint64_t check_gap = 10000;

// Code number n is the bit length of 257 + n; from 1791 on it is 12.
constexpr unsigned widest_code_number = 1791;

std::uint32_t to_big_endian(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}

unsigned width_of(unsigned code_number) {
    return std::min(12u, static_cast<unsigned>(std::bit_width(257u + code_number)));
}

}  // namespace

lzw_encoder::lzw_encoder(byte_output& out, clear_setting setting) : out_(out) { restart(setting); }

void lzw_encoder::restart(clear_setting setting) {
    setting_ = setting;
    if (setting_.policy == clear_policy::interval && setting_.interval == 0) setting_.policy = clear_policy::never;
    table_.clear();
    current_ = no_string;
    next_code_ = first_string_code;
    code_number_ = 0;
    width_ = 9;
    since_clear_ = 0;
    in_total_ = 0;
    bits_total_ = 0;
    segment_in_start_ = 0;
    segment_bits_start_ = 0;
    checkpoint_ = 0;
    best_ratio_ = 0;
    bit_buffer_ = 0;
    bit_count_ = 0;
    buffered_ = 0;
}

void lzw_encoder::put(unsigned code) {
    bits_total_ += width_;
    bit_buffer_ = bit_buffer_ << width_ | code;
    bit_count_ += width_;
    while (bit_count_ >= 8) {
        bit_count_ -= 8;
        buffer_[buffered_++] = static_cast<unsigned char>(bit_buffer_ >> bit_count_);
    }
    if (buffered_ > buffer_size - 8) flush_buffer();
    if (code_number_ < widest_code_number) width_ = width_of(++code_number_ + 1);
}

void lzw_encoder::flush_buffer() {
    if (buffered_ > 0) out_.write(buffer_, buffered_);
    buffered_ = 0;
}


// Called at each checkpoint once the table is full. `position` counts the input
// bytes that the codes so far stand for.
bool lzw_encoder::clear_due(std::uint64_t position, unsigned width) {
    checkpoint_ = position + check_gap;
    const double ratio = static_cast<double>(position - segment_in_start_) /
                         static_cast<double>(bits_total_ - segment_bits_start_);
    if (ratio > best_ratio_) {
        best_ratio_ = ratio;
        return false;
    }
    segment_in_start_ = position;
    segment_bits_start_ = bits_total_ + width;  // the clear code belongs to the old segment
    best_ratio_ = 0;
    checkpoint_ = 0;
    return true;
}

void lzw_encoder::feed(std::span<const unsigned char> data) {
    std::size_t i = 0;
    if (current_ == no_string && !data.empty()) current_ = data[i++];
    // The hot state lives in locals for the loop: the output bytes could
    // alias any member as far as the compiler knows.
    unsigned current = current_;
    unsigned next_code = next_code_;
    unsigned code_number = code_number_;
    unsigned width = width_;
    unsigned since_clear = since_clear_;
    std::uint64_t bit_buffer = bit_buffer_;
    unsigned bit_count = bit_count_;
    std::uint64_t bits_total = bits_total_;
    std::size_t buffered = buffered_;
    const clear_policy policy = setting_.policy;

    const auto put = [&](unsigned code) {
        bits_total += width;
        bit_buffer = bit_buffer << width | code;
        bit_count += width;
        // Without a branch, which would be mispredicted every few codes: the
        // top 32 bits are stored every time, but kept only once there are 32.
        const unsigned whole_word = bit_count >= 32;
        bit_count -= whole_word * 32;
        const std::uint32_t word = to_big_endian(static_cast<std::uint32_t>(bit_buffer >> bit_count));
        std::memcpy(buffer_ + buffered, &word, 4);
        buffered += whole_word * 4;
        if (buffered > buffer_size - 8) [[unlikely]] {
            out_.write(buffer_, buffered);
            buffered = 0;
        }
        if (code_number < widest_code_number) width = width_of(++code_number + 1);
    };

    for (; i < data.size(); ++i) {
        const unsigned char c = data[i];
        if (const unsigned longer = table_.find(current, c); longer != 0) {
            current = longer;
            continue;
        }
        put(current);
        ++since_clear;
        bool clear = false;
        if (next_code <= last_string_code) {
            table_.add(current, c, next_code++);
            clear = policy == clear_policy::when_full && next_code > last_string_code;
        } else if (policy == clear_policy::adaptive && in_total_ + i >= checkpoint_) [[unlikely]] {
            bits_total_ = bits_total;
            clear = clear_due(in_total_ + i, width);
        }
        if (policy == clear_policy::interval && since_clear >= setting_.interval) clear = true;
        if (clear) {
            put(clear_code);
            table_.clear();
            next_code = first_string_code;
            code_number = 0;
            width = 9;
            since_clear = 0;
        }
        current = c;
    }
    current_ = current;
    next_code_ = next_code;
    code_number_ = code_number;
    width_ = width;
    since_clear_ = since_clear;
    bit_buffer_ = bit_buffer;
    bit_count_ = bit_count;
    bits_total_ = bits_total;
    buffered_ = buffered;
    in_total_ += data.size();
}

void lzw_encoder::finish() {
    if (current_ == no_string) return;
    put(current_);
    put(end_code);
    if (bit_count_ > 0) buffer_[buffered_++] = static_cast<unsigned char>(bit_buffer_ << (8 - bit_count_));
    bit_count_ = 0;
    flush_buffer();
    current_ = no_string;
}

}  // namespace tol::pack
