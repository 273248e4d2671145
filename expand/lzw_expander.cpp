#include "expand/lzw_expander.h"

#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "platform/fatal_error.h"

namespace tol {
namespace {

constexpr std::size_t code_count = 4096;

// Every byte value at its own place, for copying the string of a byte code
// like any other; 16 more bytes for the copy's overshoot.
constexpr std::array<unsigned char, 256 + 16> byte_values = [] {
    std::array<unsigned char, 256 + 16> values{};
    for (unsigned c = 0; c < 256; ++c) values[c] = static_cast<unsigned char>(c);
    return values;
}();

// The width of the next code once `next_free` is the next free code (259 to
// 4095): 9 bits below 512, 10 below 1024, 11 below 2048, then 12.
unsigned width_for(unsigned next_free) { return static_cast<unsigned>(std::bit_width(next_free)); }

// Copies a string that ends at or before `to` in the same buffer, 16 bytes at
// a time. Up to 15 bytes past its end are written and read; the caller keeps
// that much room, and the extra bytes are overwritten by the next string.
inline void copy_string(unsigned char* to, const unsigned char* from, std::size_t length) {
    // Every string has at least one byte.
    const unsigned char* const end = to + length;
    do {
        unsigned char chunk[16];
        std::memcpy(chunk, from, 16);
        std::memcpy(to, chunk, 16);
        from += 16;
        to += 16;
    } while (to < end);
}

// Writes the string of an entry whose chain is known to end in a byte, last
// character first, ending just before `end`.
inline void walk_string(unsigned code, unsigned char* end, const std::uint16_t* prefix, const unsigned char* suffix) {
    while (code > 255) {
        *--end = suffix[code];
        code = prefix[code];
    }
    *--end = static_cast<unsigned char>(code);
}

}  // namespace

struct lzw_expander::string_table {
    std::uint16_t prefix[prefix_entries];
    unsigned char suffix[suffix_entries];
    // Beside the table, one per code: where its string can be copied from
    // (`length` bytes at `from`), and the output window in which that was
    // recorded. The window changes at every stream start, clear code and
    // buffer flush. An entry gets a window only when its chain walk is known
    // to give exactly those bytes: a byte code (copied from a table of all
    // byte values), or an entry defined since the last stream start or clear
    // code from such a string. Window 0 marks every other entry. So an entry
    // can be copied while its window is the current one, and walked without
    // the stack limit while its window is not older than the generation.
    const unsigned char* from[code_count];
    std::uint16_t length[code_count];
    std::uint32_t window[code_count];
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
}

void lzw_expander::release_string_table() {
    table_.reset();
}

void lzw_expander::start_generation() {
    start_window();
    generation_start_ = window_;
}

void lzw_expander::start_window() {
    if (++window_ == 0) {
        // The counter has come round: forget every entry, so that none left
        // from 2^32 windows ago passes for a current one.
        for (std::uint32_t& w : table_->window) w = 0;
        window_ = 1;
        generation_start_ = 1;
    }
    // The byte codes always hold.
    for (unsigned c = 0; c < 256; ++c) {
        table_->from[c] = byte_values.data() + c;
        table_->length[c] = 1;
        table_->window[c] = window_;
    }
}

std::size_t lzw_expander::push_string(unsigned code, std::size_t place) {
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

// The same algorithm writing straight into the destination's buffer. A string
// whose window is current is copied from where it was recorded; one whose
// window is older but within the generation is walked backwards into place;
// any other string takes the plain walk over the reverse stack, stack limit
// included.
void lzw_expander::expand_binary(byte_source& source, out_stream& destination) {
    // Everything used per code lives in locals: a store of an output byte
    // could alias any member, which would force them back to memory.
    string_table& t = *table_;
    unsigned char* const buffer = destination.buffer();
    unsigned char* out = buffer + destination.buffered();
    code_reader::position at;

    // Before each code there is room for the longest string the reverse stack
    // allows, plus what a copy writes past a string's end.
    unsigned char* const limit = buffer + (out_stream::buffer_size - stack_size - 16);
    auto drain = [&] {
        // Handed over before the flush, so that a failing write does not
        // leave the bytes buffered a second time.
        destination.set_buffered(static_cast<std::size_t>(out - buffer));
        out = buffer;
        destination.flush();
    };

    try {
        for (;;) {
            // The start of the stream or a clear code: a new generation of
            // entries. The first code stands for a single byte whatever its
            // value.
            if (out > limit) drain();
            start_generation();
            std::uint32_t window = window_;
            std::uint32_t generation_start = generation_start_;
            unsigned next_free = first_string_code;
            unsigned previous = reader_.read_code(9, source, at);
            unsigned char first_char = static_cast<unsigned char>(previous);
            *out = first_char;
            // The entry that the next code defines starts with the previous
            // string, where it was just written; its window says whether the
            // previous string is its entry's chain walk (0 if not).
            t.from[next_free] = out;
            t.length[next_free] = 2;
            std::uint32_t previous_window = previous < 256 ? window : 0;
            ++out;

            for (;;) {
                if (out > limit) [[unlikely]] {
                    drain();
                    start_window();
                    window = window_;
                    // After the window counter has come round every entry
                    // is forgotten, the previous string included.
                    if (generation_start_ != generation_start) previous_window = 0;
                    generation_start = generation_start_;
                }
                const unsigned code = reader_.read_code(width_for(next_free), source, at);
                std::size_t length = t.length[code];
                std::uint32_t string_window = window;
                if (t.window[code] == window) [[likely]] {
                    copy_string(out, t.from[code], length);
                } else if (code >= next_free) {
                    if (code == next_free && previous_window != 0) {
                        // The entry about to be defined: the previous string
                        // plus its own first character.
                        const std::size_t n = t.length[next_free] - 1u;
                        if (previous_window == window)
                            copy_string(out, t.from[next_free], n);
                        else
                            walk_string(previous, out + n, t.prefix, t.suffix);
                        out[n] = first_char;
                        length = n + 1;
                        // With the table full nothing defines it: code 4095
                        // keeps whatever its entry holds.
                        if (next_free > last_string_code) string_window = 0;
                    } else {
                        // In a damaged stream, a code beyond it, or one built
                        // on an entry that cannot be vouched for.
                        reverse_stack_[0] = first_char;
                        const std::size_t top = push_string(previous, 1);
                        length = top + 1;
                        for (std::size_t i = 0; i < length; ++i) out[i] = reverse_stack_[top - i];
                        string_window = 0;
                    }
                } else if (t.window[code] >= generation_start) {
                    // Its copy has been flushed: walk it, and copy it from
                    // here from now on.
                    walk_string(code, out + length, t.prefix, t.suffix);
                    t.from[code] = out;
                    t.window[code] = window;
                } else if (code == end_code) {
                    destination.set_buffered(static_cast<std::size_t>(out - buffer));
                    return;
                } else if (code == clear_code) {
                    break;
                } else {
                    // Entries not defined since the stream start or the last
                    // clear code, or built on such entries: walked as they
                    // stand.
                    const std::size_t top = push_string(code, 0);
                    length = top + 1;
                    for (std::size_t i = 0; i < length; ++i) out[i] = reverse_stack_[top - i];
                    string_window = 0;
                }
                first_char = *out;

                if (next_free <= last_string_code) [[likely]] {
                    t.prefix[next_free] = static_cast<std::uint16_t>(previous);
                    t.suffix[next_free] = first_char;
                    t.window[next_free] = previous_window;
                    ++next_free;
                }
                t.from[next_free] = out;
                t.length[next_free] = static_cast<std::uint16_t>(length + 1);
                previous = code;
                previous_window = string_window;
                out += length;
            }
        }
    } catch (...) {
        destination.set_buffered(static_cast<std::size_t>(out - buffer));
        throw;
    }
}

}  // namespace tol
