#include "pack/lzw_encoder.h"

#include <algorithm>

namespace tol::pack {
namespace {

// The adaptive policy looks at the ratio every this many input bytes once the
// table is full. The ratio it compares is taken over the whole segment since
// the last clear, so a short stretch of poor matches moves it little; a
// short gap then follows a change in the data quickly. (On text, binaries
// and numbers other than the benchmark's, 1000 packed 1 to 6 per cent
// smaller than 10000, and gaps from 300 to 1000 within half a per cent.)
constexpr std::uint64_t check_gap = 1000;

// Code number n is the bit length of 257 + n; from 1791 on it is 12.
constexpr unsigned widest_code_number = 1791;

std::uint32_t to_big_endian(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}

unsigned width_of(unsigned code_number) { return lzw_codes::width_of_code_number(code_number); }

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
    segment_in_start_ = 0;
    segment_bits_start_ = 0;
    checkpoint_ = 0;
    best_ratio_ = 0;
    bit_buffer_ = 0;
    bit_count_ = 0;
    written_ = 0;
    buffered_ = 0;
}

void lzw_encoder::put(unsigned code) {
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
    written_ += buffered_;
    buffered_ = 0;
}

// Called at each checkpoint once the table is full, before `position` input
// bytes have been coded; a clear code of `clear_width` bits would come next.
// Clears when the ratio since the last clear has stopped improving: the data
// has moved away from what the table holds.
bool lzw_encoder::clear_due(std::uint64_t position, unsigned clear_width) {
    checkpoint_ = position + check_gap;
    const std::uint64_t bits = bits_out();
    const double ratio =
        static_cast<double>(position - segment_in_start_) / static_cast<double>(bits - segment_bits_start_);
    if (ratio > best_ratio_) {
        best_ratio_ = ratio;
        return false;
    }
    segment_in_start_ = position;
    segment_bits_start_ = bits + clear_width;
    best_ratio_ = 0;
    checkpoint_ = 0;
    return true;
}

template <clear_policy policy>
void lzw_encoder::feed_with(std::span<const unsigned char> data) {
    std::size_t i = 0;
    if (current_ == no_string) current_ = data[i++];
    // The hot state lives in locals for the loop: the output bytes could
    // alias any member as far as the compiler knows.
    unsigned current = current_;
    unsigned next_code = next_code_;
    unsigned code_number = code_number_;
    unsigned width = width_;
    unsigned since_clear = since_clear_;
    std::uint64_t bit_buffer = bit_buffer_;
    unsigned bit_count = bit_count_;
    std::size_t buffered = buffered_;
    const auto save = [&] {
        current_ = current;
        next_code_ = next_code;
        code_number_ = code_number;
        width_ = width;
        since_clear_ = since_clear;
        bit_buffer_ = bit_buffer;
        bit_count_ = bit_count;
        buffered_ = buffered;
    };

    const auto put_code = [&](unsigned code) {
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
            written_ += buffered;
            buffered = 0;
        }
        if (code_number < widest_code_number) width = width_of(++code_number + 1);
    };

    for (; i < data.size(); ++i) {
        const unsigned char c = data[i];
        // Where the next lookup goes if this byte ends the string: a new
        // string's first lookup is otherwise a cache miss, right after the
        // mispredicted branch that found the string's end.
        if (i + 1 < data.size()) table_.prefetch(c, data[i + 1]);
        if (const unsigned longer = table_.find(current, c); longer != 0) [[likely]] {
            current = longer;
            continue;
        }
        put_code(current);
        bool clear = false;
        if (next_code <= last_string_code) {
            table_.add(current, c, next_code++);
            if constexpr (policy == clear_policy::when_full) clear = next_code > last_string_code;
        } else if constexpr (policy == clear_policy::adaptive) {
            if (in_total_ + i >= checkpoint_) [[unlikely]] {
                save();
                clear = clear_due(in_total_ + i, width);
            }
        }
        if constexpr (policy == clear_policy::interval) clear = ++since_clear >= setting_.interval;
        if (clear) {
            put_code(clear_code);
            table_.clear();
            next_code = first_string_code;
            code_number = 0;
            width = 9;
            since_clear = 0;
        }
        current = c;
    }
    save();
}

void lzw_encoder::feed(std::span<const unsigned char> data) {
    if (data.empty()) return;
    switch (setting_.policy) {
    case clear_policy::never: feed_with<clear_policy::never>(data); break;
    case clear_policy::when_full: feed_with<clear_policy::when_full>(data); break;
    case clear_policy::interval: feed_with<clear_policy::interval>(data); break;
    case clear_policy::adaptive: feed_with<clear_policy::adaptive>(data); break;
    }
    in_total_ += data.size();
}

lzw_encoder::open_end lzw_encoder::finish_open() {
    if (current_ != no_string) put(current_);
    current_ = no_string;
    flush_buffer();
    const open_end end{static_cast<unsigned>(bit_buffer_) & ((1u << bit_count_) - 1), bit_count_, width_};
    bit_count_ = 0;
    return end;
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
