#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expand/lzw_expander.h"
#include "platform/byte_stream.h"
#include "platform/fatal_error.h"
#include "tests/support/capture_sink.h"
#include "tests/support/code_streams.h"
#include "tests/support/text_mode.h"
#include "tests/support/lzw_encoder.h"

// In-process drivers for the code-stream reader and the expander: sources
// that record every read, a sink that keeps every byte, and a packer written
// out independently of the writer's, a bit at a time.
namespace tol::test {

using bytes = std::vector<unsigned char>;
using coded = std::pair<std::uint16_t, unsigned>;  // code and its width

inline constexpr std::string_view end_of_data = "End of data\n";

// Serves fixed bytes and logs each read: how much was asked for and how much
// was delivered. `max_read` lets a read deliver less than is left.
class counting_source final : public byte_source {
public:
    explicit counting_source(std::span<const unsigned char> data,
                             std::size_t max_read = std::numeric_limits<std::size_t>::max())
        : data_(data), max_read_(max_read) {}

    std::size_t read(unsigned char* buffer, std::size_t size) override {
        requested.push_back(size);
        const std::size_t n = std::min({size, max_read_, data_.size() - position_});
        if (n > 0) std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        delivered.push_back(n);
        return n;
    }
    std::size_t reads() const { return requested.size(); }

    std::vector<std::size_t> requested;
    std::vector<std::size_t> delivered;

private:
    std::span<const unsigned char> data_;
    std::size_t max_read_;
    std::size_t position_ = 0;
};

struct expansion {
    bytes output;         // what reached the destination, also on failure
    std::string failure;  // the fatal message, empty when the end code was read
};

// Expands one stream into a fresh destination, which is drained afterwards,
// so the sink holds exactly what was written, before a fatal error too.
// `already` bytes are written to the destination before the stream, as a
// destination that holds output of its own; they are part of the result.
inline expansion expand_with(lzw_expander& expander, byte_source& source, bool text_mode = false,
                             std::size_t already = 0) {
    capture_sink sink;
    auto destination = std::make_unique<out_stream>(sink, text_mode);
    for (std::size_t i = 0; i < already; ++i) destination->put(static_cast<unsigned char>('0' + i % 10));
    expansion result;
    result.failure = expand_message(expander.expand_stream(source, *destination));
    destination->flush();
    result.output.assign(sink.text.begin(), sink.text.end());
    return result;
}

inline expansion expand_with(lzw_expander& expander, std::span<const unsigned char> stream, bool text_mode = false,
                             std::size_t already = 0) {
    memory_source source(stream);
    return expand_with(expander, source, text_mode, already);
}

// The `already` bytes of expand_with followed by `output`.
inline bytes after_already(std::size_t already, std::span<const unsigned char> output) {
    bytes out;
    for (std::size_t i = 0; i < already; ++i) out.push_back(static_cast<unsigned char>('0' + i % 10));
    out.insert(out.end(), output.begin(), output.end());
    return out;
}

// An expander with its string table, as a front end holds one for a run.
inline std::unique_ptr<lzw_expander> make_expander() {
    auto expander = std::make_unique<lzw_expander>();
    if (!expander->allocate_string_table()) throw std::bad_alloc();
    return expander;
}

// Gives each code its width by the schedule, restarting the count after a
// clear code.
inline std::vector<coded> with_schedule(std::span<const std::uint16_t> codes) {
    std::vector<coded> out;
    unsigned number = 0;
    for (const std::uint16_t code : codes) {
        out.emplace_back(code, writer::code_width(++number));
        if (code == 256) number = 0;
    }
    return out;
}

// Packs codes most significant bit first, one bit at a time, zero padding
// after the last code.
inline bytes pack_bits(std::span<const coded> codes) {
    bytes out;
    unsigned used = 8;
    for (const auto& [code, width] : codes) {
        for (unsigned bit = width; bit-- > 0;) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            if (code >> bit & 1) out.back() = static_cast<unsigned char>(out.back() | 0x80u >> used);
            ++used;
        }
    }
    return out;
}

inline bytes pack_scheduled(std::span<const std::uint16_t> codes) { return pack_bits(with_schedule(codes)); }

// Bytes from a string of '0' and '1' (other characters are spacing), zero
// padded to whole bytes.
inline bytes from_bits(std::string_view bits) {
    std::vector<coded> single;
    for (const char c : bits)
        if (c == '0' || c == '1') single.emplace_back(static_cast<std::uint16_t>(c - '0'), 1);
    return pack_bits(single);
}

inline bytes to_bytes(std::string_view text) { return bytes(text.begin(), text.end()); }

// splitmix64: the same sequence with every compiler and library.
class random_bits {
public:
    explicit random_bits(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, bound) for test data.
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }
    unsigned char byte() { return static_cast<unsigned char>(next()); }

private:
    std::uint64_t state_;
};

}  // namespace tol::test
