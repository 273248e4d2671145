#include "expand/lzw_expander.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "platform/fatal_error.h"

namespace tol {
namespace {

constexpr std::size_t code_count = 4096;
constexpr std::uint32_t byte_code_window = std::numeric_limits<std::uint32_t>::max();
// The most codes the reader's bits at hand hold, 9 bits a code.
constexpr std::size_t codes_at_hand = code_reader::most_bits_at_hand / 9;

// Every byte value at its own place, for copying the string of a byte code
// like any other; 16 more bytes for the copy's overshoot.
constexpr std::array<unsigned char, 256 + 16> byte_values = [] {
    std::array<unsigned char, 256 + 16> values{};
    for (unsigned c = 0; c < 256; ++c) values[c] = static_cast<unsigned char>(c);
    return values;
}();

// Whether the decoding loop takes four codes straight after each refill.
// Builds for size (the self-extracting stub) leave that out.
#ifdef __OPTIMIZE_SIZE__
constexpr bool unrolled_after_refill = false;
#else
constexpr bool unrolled_after_refill = true;
#endif

// The width of the next code once `next_free` is the next free code (259 to
// 4095): 9 bits below 512, 10 below 1024, 11 below 2048, then 12.
unsigned width_for(unsigned next_free) { return static_cast<unsigned>(std::bit_width(next_free)); }

// Copies a string that ends at or before `to` in the same buffer, 16 bytes at
// a time. Up to 15 bytes past its end are written and read; the caller keeps
// that much room, and the extra bytes are overwritten by the next string.
inline void copy_string(unsigned char* to, const unsigned char* from, std::size_t length) {
    // Every string has at least one byte, and most fit one chunk.
    unsigned char chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
    for (std::size_t done = 16; done < length; done += 16) {
        std::memcpy(chunk, from + done, 16);
        std::memcpy(to + done, chunk, 16);
    }
}

// Writes the string of an entry whose chain is known to end in a byte, last
// character first, ending just before `end`.
inline void walk_string(std::size_t code, unsigned char* end, const std::uint16_t* prefix, const unsigned char* suffix) {
    while (code > 255) {
        *--end = suffix[code];
        code = prefix[code];
    }
    *--end = static_cast<unsigned char>(code);
}

}  // namespace

struct lzw_expander::string_table {
    // Beside the table, one per code: where its string can be copied from
    // (`length` bytes at `from`), and the output window in which that was
    // recorded. The window changes at every stream start, clear code and
    // buffer flush. An entry gets a window only when its chain walk is known
    // to give exactly those bytes: a byte code (copied from a table of all
    // byte values), or an entry defined since the last stream start or clear
    // code from such a string. Window 0 marks every other entry. So an entry
    // can be copied while its window is the current one, and walked without
    // the stack limit while its window is not older than the generation. The
    // byte codes hold for good: their window is above every real one.
    // (First in the block, as it is looked at for every code.)
    std::uint32_t window[code_count];
    const unsigned char* from[code_count];
    std::uint16_t length[code_count];
    // The table itself.
    std::uint16_t prefix[prefix_entries];
    unsigned char suffix[suffix_entries];
};

lzw_expander::lzw_expander() = default;
lzw_expander::~lzw_expander() = default;

void lzw_expander::allocate_string_table() {
    // Zero-filled, so that a stream using entries it never defined expands
    // the same way on every run.
    table_.reset(new (std::nothrow) string_table());
    window_ = 0;
    generation_start_ = 0;
    if (!table_) {
        release_string_table();
        throw fatal_error("Unable to allocate memory\n");
    }
    // A byte code is copied from a table of all byte values.
    for (unsigned c = 0; c < 256; ++c) {
        table_->from[c] = byte_values.data() + c;
        table_->length[c] = 1;
        table_->window[c] = byte_code_window;
    }
}

void lzw_expander::release_string_table() {
    table_.reset();
}

void lzw_expander::start_generation() {
    start_window();
    generation_start_ = window_;
}

void lzw_expander::start_window() {
    if (++window_ == byte_code_window) {
        // The counter has come round: forget every entry, so that none left
        // from 2^32 windows ago passes for a current one.
        for (std::size_t c = 256; c < code_count; ++c) table_->window[c] = 0;
        window_ = 1;
        generation_start_ = 1;
    }
}

std::size_t lzw_expander::push_string(std::size_t code, std::size_t place) {
    // A damaged stream can make the prefix entries form a loop; the stack
    // limit is what ends it.
    while (code > 255) {
        if (place >= stack_size) throw fatal_error("Stack overflow in expansion\n");
        reverse_stack_[place++] = table_->suffix[code];
        code = table_->prefix[code];
    }
    if (place >= stack_size) throw fatal_error("Stack overflow in expansion\n");
    reverse_stack_[place] = static_cast<unsigned char>(code);
    return place;
}

void lzw_expander::expand_stream(byte_source& source, out_stream& destination) {
    reader_.start_stream();
    if (destination.text())
        expand_text(source, destination);
    else
        expand_binary(source, destination);
}

// The plain algorithm, one put per byte, for a destination that translates
// line feeds.
void lzw_expander::expand_text(byte_source& source, out_stream& destination) {
    code_reader::position at;
    unsigned width = 9;
    unsigned next_free = first_string_code;

    // The first code, and the code after every clear code, stands for a
    // single byte whatever its value.
    unsigned previous = reader_.read_code(9, source, at);
    unsigned char first_char = static_cast<unsigned char>(previous);
    destination.put(first_char);

    for (;;) {
        const unsigned code = reader_.read_code(width, source, at);
        if (code == end_code) return;
        if (code == clear_code) {
            width = 9;
            previous = reader_.read_code(9, source, at);
            first_char = static_cast<unsigned char>(previous);
            destination.put(first_char);
            next_free = first_string_code;
            continue;
        }

        std::size_t top;
        if (code < next_free) {
            top = push_string(code, 0);
        } else {
            // The entry about to be defined (or, in a damaged stream, one
            // beyond it): the previous string plus its own first character.
            reverse_stack_[0] = first_char;
            top = push_string(previous, 1);
        }
        first_char = reverse_stack_[top];
        for (std::size_t place = top + 1; place-- > 0;) destination.put(reverse_stack_[place]);

        if (next_free <= last_string_code) {
            table_->prefix[next_free] = static_cast<std::uint16_t>(previous);
            table_->suffix[next_free] = first_char;
            ++next_free;
            width = width_for(next_free);
        }
        previous = code;
    }
}

// What the binary decoding loop carries from one code to the next.
struct lzw_expander::decoder_state {
    unsigned char* out;  // where the next string goes in the destination's buffer
    code_reader::position at;
    std::size_t previous;  // the previous code
    // The window of the previous string, for the entry the next code defines
    // (see string_table).
    std::uint32_t previous_window;
    std::size_t next_free;
    unsigned width;
    // (1 << width) - 1. The width changes only when the code defined is 511,
    // 1023 or 2047, and nothing is defined after 4094: below the mask an
    // entry is defined with no further test.
    std::size_t code_mask;
    unsigned char first_char;  // the first byte of the previous string
};

// After the string of `code` (`length` bytes, first byte s.first_char) has
// been written at s.out: defines the entry the previous code began, with the
// previous string's window, and records where the one this code begins
// starts (the caller sets s.previous_window to this string's window).
inline void lzw_expander::finish_code(string_table& t, decoder_state& s, std::size_t code, std::size_t length,
                                      std::uint32_t previous_window) {
    const auto define_entry = [&] {
        t.prefix[s.next_free] = static_cast<std::uint16_t>(s.previous);
        t.suffix[s.next_free] = s.first_char;
        t.window[s.next_free] = previous_window;
        ++s.next_free;
    };
    if (s.next_free < s.code_mask) [[likely]] {
        define_entry();
    } else if (s.next_free <= last_string_code) {
        define_entry();
        s.width = width_for(static_cast<unsigned>(s.next_free));
        s.code_mask = (std::size_t{1} << s.width) - 1;
    }
    // The entry the next code defines starts with this string, where it was
    // just written.
    t.from[s.next_free] = s.out;
    t.length[s.next_free] = static_cast<std::uint16_t>(length + 1);
    s.previous = code;
    s.out += length;
}

// One code of expand_ordinary_codes, with its bits at hand: false, with the
// code in `unusual`, when it needs anything else.
[[gnu::always_inline]] inline bool lzw_expander::ordinary_code(string_table& t, decoder_state& s, std::uint32_t window,
                                                               std::uint32_t generation_start,
                                                               std::uint32_t previous_window, std::size_t& unusual) {
    const std::size_t code = code_reader::take(s.width, s.code_mask, s.at);
    std::size_t length = t.length[code];
    if (t.window[code] >= window) [[likely]] {
        copy_string(s.out, t.from[code], length);
    } else if (code < s.next_free && t.window[code] >= generation_start) {
        // Its copy has been flushed: walk it, and copy it from here from now
        // on.
        walk_string(code, s.out + length, t.prefix, t.suffix);
        t.from[code] = s.out;
        t.window[code] = window;
    } else if (code == s.next_free && previous_window != 0 && s.previous <= last_string_code) {
        // The entry about to be defined: the previous string, written again
        // here, plus its own first byte. (After code 4095 with the table
        // full, which defines nothing, the previous string is not what the
        // entry of its code gives.)
        const std::size_t n = t.length[code] - 1u;
        if (previous_window == window)
            copy_string(s.out, t.from[code], n);
        else
            walk_string(s.previous, s.out + n, t.prefix, t.suffix);
        s.out[n] = s.out[0];
        length = n + 1;
    } else {
        unusual = code;
        return false;
    }
    s.first_char = *s.out;
    finish_code(t, s, code, length, previous_window);
    return true;
}

// The common codes, as long as they come: a string whose window is current
// is copied from where it was recorded; one whose window is older but within
// the generation is walked backwards into place. Stops before a code when
// the buffer needs a drain or the bits at hand run short (returns
// `no_code`), or with a code taken that needs anything else (returns it).
//
// Kept out of line and free of calls, so that the compiler can hold all the
// state in registers; every call would force most of it onto the stack.
// Every string written here is in the current window, so after the first
// code the previous string's window is `window`. The loop proper needs that
// from its start (`one_code` false); one_code stops after one code, so that
// a call after a drain or an unusual code brings it about without the loop
// carrying the previous window in a register.
template <bool one_code>
[[gnu::noinline]] std::size_t lzw_expander::expand_ordinary_codes(string_table& t, decoder_state& state,
                                                                  const unsigned char* limit, std::uint32_t window,
                                                                  std::uint32_t generation_start) {
    decoder_state s = state;
    std::size_t unusual = no_code;
    // The room for strings is checked only when the bits at hand are: they
    // never hold more than `codes_at_hand` codes, and `limit` leaves room
    // for that many strings.
    if (s.out > limit) return unusual;
    if constexpr (one_code) {
        if (s.at.count >= s.width || code_reader::refill(s.at)) {
            if (ordinary_code(t, s, window, generation_start, s.previous_window, unusual)) s.previous_window = window;
        }
    } else {
        for (;;) {
            if (s.at.count < s.width) {
                if (s.out > limit || !code_reader::refill(s.at)) break;
                // A refill brings 48 bits: four codes of up to 12 bits come
                // with no further look at the bits at hand.
                if constexpr (unrolled_after_refill) {
                    if (!ordinary_code(t, s, window, generation_start, window, unusual) ||
                        !ordinary_code(t, s, window, generation_start, window, unusual) ||
                        !ordinary_code(t, s, window, generation_start, window, unusual) ||
                        !ordinary_code(t, s, window, generation_start, window, unusual))
                        break;
                    continue;
                }
            }
            if (!ordinary_code(t, s, window, generation_start, window, unusual)) break;
        }
    }
    state = s;
    return unusual;
}

// The same algorithm writing straight into the destination's buffer: the
// common codes in expand_ordinary_codes, the rest here. A string that
// cannot be copied or walked as recorded takes the plain walk over the
// reverse stack, stack limit included.
void lzw_expander::expand_binary(byte_source& source, out_stream& destination) {
    string_table& t = *table_;
    unsigned char* const buffer = destination.buffer();
    decoder_state s{};
    s.out = buffer + destination.buffered();

    // Below `limit` there is room for `codes_at_hand` of the longest strings
    // (the reverse stack's size; no string within a generation is longer),
    // plus what a copy writes past a string's end.
    unsigned char* const limit = buffer + (out_stream::buffer_size - codes_at_hand * stack_size - 16);
    auto drain = [&] {
        // Handed over before the flush, so that a failing write does not
        // leave the bytes buffered a second time.
        destination.set_buffered(static_cast<std::size_t>(s.out - buffer));
        s.out = buffer;
        destination.flush();
    };
    // A string built on the reverse stack, `top + 1` bytes, last byte lowest.
    auto write_from_stack = [&](std::size_t top) {
        for (std::size_t i = 0; i <= top; ++i) s.out[i] = reverse_stack_[top - i];
        return top + 1;
    };

    try {
        for (;;) {
            // The start of the stream or a clear code: a new generation of
            // entries. The first code stands for a single byte whatever its
            // value.
            if (s.out > limit) drain();
            start_generation();
            s.next_free = first_string_code;
            s.width = 9;
            s.code_mask = 511;
            s.previous = reader_.read_code(9, source, s.at);
            s.first_char = static_cast<unsigned char>(s.previous);
            *s.out = s.first_char;
            t.from[s.next_free] = s.out;
            t.length[s.next_free] = 2;
            s.previous_window = s.previous < 256 ? window_ : 0;
            ++s.out;

            for (;;) {
                const std::size_t code =
                    s.previous_window == window_ ? expand_ordinary_codes<false>(t, s, limit, window_, generation_start_)
                                                 : expand_ordinary_codes<true>(t, s, limit, window_, generation_start_);
                if (code == no_code) {
                    if (s.out > limit) {
                        const std::uint32_t generation_start = generation_start_;
                        drain();
                        start_window();
                        // After the window counter has come round every
                        // entry is forgotten, the previous string included.
                        if (generation_start_ != generation_start) s.previous_window = 0;
                    } else {
                        reader_.fill(s.width, source, s.at);
                    }
                    continue;
                }
                std::size_t length;
                if (code >= s.next_free) {
                    // In a damaged stream, a code beyond the next free one,
                    // or the next free one built on an entry that cannot be
                    // vouched for: the previous string plus its first byte.
                    reverse_stack_[0] = s.first_char;
                    length = write_from_stack(push_string(s.previous, 1));
                } else if (code == end_code) {
                    destination.set_buffered(static_cast<std::size_t>(s.out - buffer));
                    return;
                } else if (code == clear_code) {
                    break;
                } else {
                    // Entries not defined since the stream start or the last
                    // clear code, or built on such entries: walked as they
                    // stand.
                    length = write_from_stack(push_string(code, 0));
                }
                s.first_char = *s.out;
                finish_code(t, s, code, length, s.previous_window);
                s.previous_window = 0;
            }
        }
    } catch (...) {
        destination.set_buffered(static_cast<std::size_t>(s.out - buffer));
        throw;
    }
}

}  // namespace tol
