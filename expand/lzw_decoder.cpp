#include "expand/lzw_decoder.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "platform/fatal_error.h"

namespace tol {
namespace {

using lzw::copy_overshoot;
using lzw::history_size;
using lzw::stack_size;
using lzw::window_size;

// The room for strings is looked at only when the code reader is refilled:
// until the next refill no more codes come than the bits at hand hold, and
// no string is longer than the reverse stack.
constexpr std::size_t codes_at_hand = code_reader::most_bits_at_hand / 9;
constexpr std::size_t room = codes_at_hand * stack_size + copy_overshoot;
static_assert(code_reader::most_bits_at_hand >= 12, "a refill brings at least one code of any width");
// The previous string, which the next entry is recorded on, must outlast a
// slide of the window.
static_assert(history_size >= stack_size, "the previous string stays in the window");
static_assert(window_size >= history_size + room + code_reader::block_size,
              "a slide hands over a worthwhile block");

// The generation of entries that the next position counter makes current
// leaves every position recorded before below the window's first byte.
constexpr std::uint64_t generation_gap = sizeof(lzw_tables::window) + sizeof(lzw_tables::byte_values);

// Copies a string that was written earlier in the window, or a byte value,
// 16 bytes at a time. The first byte goes first: for a code equal to the
// next free one the source is the previous string, whose byte after its end
// is this string's first byte.
inline void copy_string(unsigned char* to, const unsigned char* from, std::size_t length) {
    *to = *from;
    unsigned char chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
    for (std::size_t done = 16; done < length; done += 16) {
        std::memcpy(chunk, from + done, 16);
        std::memcpy(to + done, chunk, 16);
    }
}

// Writes the string of an entry whose chain gives its length, last
// character first, ending just before `end`.
inline void walk_string(std::size_t code, unsigned char* end, const std::uint16_t* prefix, const unsigned char* suffix) {
    while (code > 255) {
        *--end = suffix[code];
        code = prefix[code];
    }
    *--end = static_cast<unsigned char>(code);
}

// Builds the string of `code` on the reverse stack from place `place` up,
// last character lowest, and returns the place of its first character. A
// damaged stream can make the prefix entries form a loop; the stack limit
// is what ends it.
std::size_t push_string(const lzw_tables& t, unsigned char (&stack)[stack_size], std::size_t code, std::size_t place) {
    while (code > 255) {
        if (place >= stack_size) throw fatal_error("Stack overflow in expansion\n");
        stack[place++] = t.suffix[code];
        code = t.prefix[code];
    }
    if (place >= stack_size) throw fatal_error("Stack overflow in expansion\n");
    stack[place] = static_cast<unsigned char>(code);
    return place;
}

// The plain algorithm for a code that the window cannot vouch for: built on
// the reverse stack, then written at `out`. Returns its length. The previous
// string ends at `out`; its length is one less than the length recorded for
// the next free code.
[[gnu::noinline]] std::size_t write_through_stack(const lzw_tables& t, unsigned char (&stack)[stack_size],
                                                  std::size_t code, std::size_t next_free, std::size_t previous,
                                                  unsigned char* out) {
    std::size_t top;
    if (code < next_free) {
        top = push_string(t, stack, code, 0);
    } else {
        // The entry about to be defined (or, in a damaged stream, one beyond
        // it): the previous string plus its own first character.
        stack[0] = *(out - (t.length[next_free] - 1u));
        top = push_string(t, stack, previous, 1);
    }
    for (std::size_t i = 0; i <= top; ++i) out[i] = stack[top - i];
    return top + 1;
}

// Where positions are counted from: a window address plus `shift`.
struct coordinates {
    std::uint64_t shift;
    std::uint64_t window_start;  // the position of the window's first byte
};

std::uint64_t address(const unsigned char* p) { return reinterpret_cast<std::uintptr_t>(p); }

[[gnu::noinline]] coordinates move_coordinates(lzw_tables& t, std::uint64_t shift) {
    t.shift = shift;
    for (std::size_t c = 0; c < 256; ++c) t.at[c] = address(t.byte_values + c) + shift;
    return {shift, address(t.window) + shift};
}

// Hands the bytes from `from` to `out` to the destination. The caller
// counts them as handed over before the call, so that a failing write is not
// repeated.
void hand_over(out_stream& destination, const unsigned char* from, const unsigned char* out) {
    destination.write(from, static_cast<std::size_t>(out - from));
}

struct slid_window {
    unsigned char* out;
    coordinates c;
};

// Hands the window over from `from`, then keeps its last bytes at its start
// for copies; every recorded position still in them stays valid.
[[gnu::noinline]] slid_window slide_window(lzw_tables& t, out_stream& destination, const unsigned char* from,
                                           unsigned char* out, std::uint64_t shift) {
    hand_over(destination, from, out);
    unsigned char* const kept = out - history_size;
    std::memmove(t.window, kept, history_size);
    return {t.window + history_size, move_coordinates(t, shift + static_cast<std::uint64_t>(kept - t.window))};
}

}  // namespace

void decode_stream(lzw_tables& t, code_reader& reader, unsigned char (&reverse_stack)[lzw::stack_size],
                   byte_source& source, out_stream& destination) {
    unsigned char* const window = t.window;
    // Below `limit` there is room for the strings of the codes at hand.
    unsigned char* const limit = window + (window_size - room);
    unsigned char* out = window;
    const unsigned char* handed = window;  // the bytes before it are the destination's
    coordinates c{t.shift, 0};
    const auto slide = [&] {
        const unsigned char* const from = handed;
        handed = out;
        const slid_window w = slide_window(t, destination, from, out, c.shift);
        out = w.out;
        handed = out;
        c = w.c;
    };

    reader.start_stream();
    code_reader::position at;
    std::size_t next_free = first_string_code;
    unsigned width = 9;
    // (1 << width) - 1. The width changes only when the code defined is 511,
    // 1023 or 2047, and nothing is defined after 4094: below the mask an
    // entry is defined with no further test.
    std::size_t mask = 511;
    std::size_t previous = 0;
    try {
        for (;;) {
            // The start of the stream or a clear code: a new generation of
            // entries, and no position recorded before counts. The first
            // code stands for a single byte whatever its value.
            if (out > limit) slide();
            c = move_coordinates(t, c.shift + generation_gap);
            next_free = first_string_code;
            width = 9;
            mask = 511;
            previous = reader.read_code(9, source, at);
            *out = static_cast<unsigned char>(previous);
            t.at[next_free] = previous < 256 ? address(out) + c.shift : 0;
            t.length[next_free] = 2;
            ++out;

            for (;;) {
                if (at.count < width) {
                    if (out > limit) slide();
                    if (!code_reader::refill(at)) reader.fill(width, source, at);
                }
                const std::size_t code = code_reader::take(width, mask, at);
                const std::uint64_t recorded = t.at[code];
                std::size_t length = t.length[code];
                std::uint64_t written = address(out) + c.shift;
                // Within the room that the last look at it left.
                assert(out >= window && out + stack_size + copy_overshoot <= window + window_size);
                if (recorded >= c.window_start) [[likely]] {
                    copy_string(out, reinterpret_cast<const unsigned char*>(recorded - c.shift), length);
                    t.at[code] = written;
                } else if (recorded != 0 && code < next_free) {
                    // Its copy has left the window: walk its chain, and copy
                    // it from here from now on.
                    walk_string(code, out + length, t.prefix, t.suffix);
                    t.at[code] = written;
                } else if (code == end_code) {
                    const unsigned char* const from = handed;
                    handed = out;
                    hand_over(destination, from, out);
                    return;
                } else if (code == clear_code) {
                    break;
                } else {
                    length = write_through_stack(t, reverse_stack, code, next_free, previous, out);
                    // Nothing defined from this string can be vouched for.
                    written = 0;
                }
                assert(length >= 1 && length <= stack_size);

                const unsigned char first = *out;
                if (next_free < mask) [[likely]] {
                    t.prefix[next_free] = static_cast<std::uint16_t>(previous);
                    t.suffix[next_free] = first;
                    ++next_free;
                } else if (next_free <= last_string_code) {
                    t.prefix[next_free] = static_cast<std::uint16_t>(previous);
                    t.suffix[next_free] = first;
                    ++next_free;
                    width = static_cast<unsigned>(std::bit_width(next_free));
                    mask = (std::size_t{1} << width) - 1;
                } else if (code == lzw::code_count - 1) {
                    // With the table full, code 4095 defines nothing: its
                    // entry is not what was written.
                    written = 0;
                }
                // The entry the next code defines is this string plus the
                // next string's first byte, which will follow it here.
                t.at[next_free] = written;
                t.length[next_free] = static_cast<std::uint16_t>(length + 1);
                previous = code;
                out += length;
            }
        }
    } catch (...) {
        // The strings written before the failure reach the destination; a
        // failure to write them is not reported over the first one.
        try {
            hand_over(destination, handed, out);
        } catch (...) {
        }
        throw;
    }
}

}  // namespace tol
