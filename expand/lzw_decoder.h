#pragma once

#include <cstddef>
#include <cstdint>

#include <span>
#include <string_view>

#include "expand/code_reader.h"
#include "format/lzw_codes.h"
#include "platform/byte_stream.h"

namespace tol {

using lzw_codes::clear_code;
using lzw_codes::end_code;
using lzw_codes::first_string_code;
using lzw_codes::last_string_code;

namespace lzw {

inline constexpr std::uintptr_t gone_from_window = 1;

inline constexpr std::size_t code_count = lzw_codes::code_count;
inline constexpr std::size_t prefix_entries = 5021;
inline constexpr std::size_t suffix_entries = 10042;
// The reverse stack: no string a stream may expand to is longer.
inline constexpr std::size_t stack_size = 4000;
// The longest string a code stands for when every entry on its chain was
// defined from what the stream wrote: a byte, plus one character for each
// of the entries 259 to 4094, plus the first character a code above the
// last entry adds.
inline constexpr std::size_t longest_sound_string = 1 + (last_string_code - first_string_code + 1) + 1;
static_assert(longest_sound_string <= stack_size, "a sound string must fit the reverse stack");

// A string is copied 16 bytes at a time: up to 15 bytes past its end are
// read and written.
inline constexpr std::size_t copy_overshoot = 16;

// The decoder's own output window. Strings are written into it, handed to
// the destination stream a block at a time, and copied from where they were
// written before. When it fills, everything not yet handed over goes to the
// destination and the last `history_size` bytes move to its start, so that
// the strings written most recently can still be copied.
inline constexpr std::size_t window_size = 256 * 1024;
inline constexpr std::size_t history_size = 32 * 1024;

}  // namespace lzw

// The string table and what the decoder keeps beside it, one block for the
// run; everything but the window starts zero-filled.
struct lzw_tables {
    // Beside the table, per code, while a stream is expanded: the address
    // `at` where its string of `length` bytes lies, in the window or among
    // the byte values; above 258 only entries of the current generation
    // hold one (a clear code or a new stream forgets the others). Otherwise
    // 0 marks an entry that the window cannot vouch for (a damaged stream
    // made it: its chain may not give what was written, or may not fit the
    // reverse stack), which goes through the reverse stack and its limit;
    // `gone_from_window` marks one whose bytes have left the window: its
    // chain gives exactly `length` bytes, which fit the stack. So an entry
    // counts when it is above the gone mark, a test against a constant. An
    // entry above the next free code holds 0. `touched` is the highest entry
    // that may hold an address. `at` comes first, so that its entry is one
    // indexed load from the block's address.
    std::uintptr_t at[lzw::code_count];
    std::uint16_t length[lzw::code_count];
    std::size_t touched;

    // The table itself: entry x is the string of prefix[x] followed by the
    // byte suffix[x].
    std::uint16_t prefix[lzw::prefix_entries];
    unsigned char suffix[lzw::suffix_entries];

    unsigned char window[lzw::window_size];
    // Every byte value at its own place, so that a byte code is copied like
    // any other string: the entries 0 to 255 point here for the whole run.
    // Then the copy's overshoot.
    unsigned char byte_values[256 + lzw::copy_overshoot];
};

// How a code stream ended.
enum class expand_status : unsigned char {
    ok,              // at its end code
    premature_end,   // the data ran out within the last block read
    end_of_data,     // the data ran out after a full block
    stack_overflow,  // a string outgrew the reverse stack
};

// The message a program shows for a failed stream ("Premature end of
// data\n", ...); empty for ok.
std::string_view expand_message(expand_status status);

// One code stream expanded a window at a time, for a caller that takes the
// bytes when it wants them. Nothing is allocated: the strings are written
// into the window in `tables`.
class stream_expansion {
public:
    stream_expansion(lzw_tables& tables, code_reader& reader, unsigned char (&reverse_stack)[lzw::stack_size])
        : t_(tables), reader_(reader), stack_(reverse_stack) {}

    // Makes ready for the first code of a new stream.
    void start();
    // Expands codes from `source` until bytes are ready or the stream is
    // over, and returns the bytes ready (in the window: valid until the next
    // call). Once done(), what it returned last was the stream's last bytes,
    // and every later call returns none; status() says how it ended. Of a
    // string that overflows the stack nothing is returned.
    std::span<const unsigned char> expand_some(byte_source& source);
    bool done() const { return phase_ == phase::done; }
    expand_status status() const { return status_; }

    // What the decoding loops carry from one code to the next.
    struct run_state {
        unsigned char* out;  // where the next string goes
        code_reader::position at;
        std::size_t next_free;
        std::size_t previous;  // the previous code
        std::size_t mask;      // (1 << width) - 1
        unsigned width;
    };

private:
    enum class phase : unsigned char { generation, first_code, codes, done };

    std::span<const unsigned char> begin_slide();
    void finish_slide();
    std::span<const unsigned char> finish(expand_status status);

    lzw_tables& t_;
    code_reader& reader_;
    unsigned char (&stack_)[lzw::stack_size];
    run_state run_{};
    const unsigned char* handed_ = nullptr;  // the bytes before it have been returned
    // The length of the previous string, which ends at run_.out, when the
    // loops have not vouched for it.
    std::size_t previous_length_ = 0;
    std::size_t slide_rest_ = 0;  // bytes after what the slide under way returned
    bool sliding_ = false;        // the window slides at the next call
    phase phase_ = phase::done;
    expand_status status_ = expand_status::ok;
};

// Expands one code stream from `source` up to its end code into
// `destination`, through the window in `tables`. What was expanded before a
// failure reaches the destination first, nothing of a string that
// overflows; the status says how the stream ended.
[[nodiscard]] expand_status decode_stream(lzw_tables& tables, code_reader& reader,
                                          unsigned char (&reverse_stack)[lzw::stack_size], byte_source& source,
                                          out_stream& destination);

}  // namespace tol
