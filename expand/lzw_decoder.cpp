#include "expand/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>


namespace tol {
namespace {

using lzw::copy_overshoot;
using lzw::history_size;
using lzw::stack_size;
using lzw::window_size;

// The room for strings is looked at only when the code reader is refilled
// or a group of codes begins: until then no more codes come than the bits at
// hand hold or a group has, and no string is longer than the reverse stack.
constexpr std::size_t codes_at_hand = code_reader::most_bits_at_hand / 9;
// Eight codes of any width are a whole number of bytes.
constexpr std::size_t group_size = 8;
constexpr std::size_t room = std::max(codes_at_hand, group_size) * stack_size + copy_overshoot;
static_assert(code_reader::most_bits_at_hand >= lzw_codes::last_width, "a refill brings at least one code of any width");
// The previous string, which the next entry is recorded on, must outlast a
// slide of the window.
static_assert(history_size >= stack_size, "the previous string stays in the window");
static_assert(window_size >= history_size + room + code_reader::block_size,
              "a slide hands over a worthwhile block");

// Copies a string that was written earlier in the window, or a byte value,
// 16 bytes at a time. A byte of the source that lies at or after `to` is
// read only after it has been written, except in the first 16: a caller
// whose source runs into `to` writes the first byte itself first.
inline void copy_string(unsigned char* to, const unsigned char* from, std::size_t length) {
    unsigned char chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
    for (std::size_t done = 16; done < length; done += 16) {
        std::memcpy(chunk, from + done, 16);
        std::memcpy(to + done, chunk, 16);
    }
}

// Writes the string of an entry whose bytes have left the window, of
// `length` bytes, at `out`. Its chain gives exactly that many bytes: the
// characters of the entries on it that have left the window too are walked
// backwards into place, and the rest is the string of the first entry on it
// that the window still holds (a byte value at the latest), copied. Every
// entry on the chain of one whose bytes have left the window has been
// vouched for, so no entry on it holds 0.
inline void walk_string(const lzw_tables& t, std::size_t code, unsigned char* out, std::size_t length) {
    unsigned char* end = out + length;
    while (t.at[code] == lzw::gone_from_window) {
        *--end = t.suffix[code];
        code = t.prefix[code];
    }
    assert(t.at[code] > lzw::gone_from_window && t.length[code] == static_cast<std::size_t>(end - out));
    // The copy's overshoot would run over the characters just walked.
    unsigned char walked[copy_overshoot];
    std::memcpy(walked, end, copy_overshoot);
    copy_string(out, reinterpret_cast<const unsigned char*>(t.at[code]), t.length[code]);
    std::memcpy(end, walked, copy_overshoot);
}

// Builds the string of `code` on the reverse stack from place `place` up,
// last character lowest, and returns the place of its first character, or
// stack_size when the string does not fit. A damaged stream can make the
// prefix entries form a loop; the stack limit is what ends it.
std::size_t push_string(const lzw_tables& t, unsigned char (&stack)[stack_size], std::size_t code, std::size_t place) {
    while (code > 255) {
        if (place >= stack_size) return stack_size;
        stack[place++] = t.suffix[code];
        code = t.prefix[code];
    }
    if (place >= stack_size) return stack_size;
    stack[place] = static_cast<unsigned char>(code);
    return place;
}

std::uintptr_t address(const unsigned char* p) { return reinterpret_cast<std::uintptr_t>(p); }

using run_state = stream_expansion::run_state;

constexpr std::size_t no_code = 0xFFFF;

// Whether the decoding loops take whole groups of codes straight from the
// block (take_groups). The compact paths (TOL_COMPACT_PATHS, the
// self-extracting stub's) leave that out and take every code through the
// bits at hand.
#ifdef TOL_COMPACT_PATHS
constexpr bool grouped = false;
#else
constexpr bool grouped = true;
#endif

// run_state as a loop holds it in locals.
struct loop_state {
    unsigned char* out;
    code_reader::position at;
    std::size_t next_free;
    std::size_t previous;
    std::size_t mask;
    unsigned width;
    std::size_t event;  // the next free code at which the width grows or the table is full
};

// Writes the string of `code` at `out`: a string still in the window is
// copied from there, one that has left it is put together from its chain
// (and, in a full table, copied from its new place from then on). While
// the table grows, it also defines entry `next_free` from the previous code
// and this string's first byte, and records the entry after it on this
// string. False, with nothing changed, for a code that needs anything else,
// or, unless `walks`, whose string has left the window.
template <bool full, bool walks = true>
[[gnu::always_inline]] inline bool put_string(lzw_tables& t, std::size_t code, std::size_t next_free,
                                              unsigned char*& out, std::size_t& previous) {
    const std::uintptr_t recorded = t.at[code];
    const std::size_t length = t.length[code];
    // Within the room that the last look at it left.
    assert(out >= t.window && out + length + copy_overshoot <= t.window + window_size);
    unsigned char first = 0;
    if (recorded > lzw::gone_from_window) [[likely]] {
        // While the table grows the code can be the next free one, whose
        // source is the previous string: its first byte goes first.
        const auto* const from = reinterpret_cast<const unsigned char*>(recorded);
        if constexpr (!full) {
            first = *from;
            *out = first;
        }
        copy_string(out, from, length);
    } else if (walks && recorded == lzw::gone_from_window && code < next_free) {
        // Only a frozen table keeps entries that long, so only a full table
        // records the new place.
        walk_string(t, code, out, length);
        if constexpr (full) t.at[code] = address(out);
        first = *out;
    } else {
        return false;
    }
    if constexpr (!full) {
        t.prefix[next_free] = static_cast<std::uint16_t>(previous);
        t.suffix[next_free] = first;
        // The entry the next code defines: this string and the next one's
        // first byte, which will follow it here.
        t.at[next_free + 1] = address(out);
        t.length[next_free + 1] = static_cast<std::uint16_t>(length + 1);
    }
    previous = code;
    out += length;
    return true;
}

// One code of expand_codes, its bits at hand: false when the loop must stop
// after it (the table became full) or before it (the code, in `unusual`,
// needs anything else).
template <bool full>
[[gnu::always_inline]] inline bool expand_code(lzw_tables& t, loop_state& s, std::size_t& unusual) {
    const unsigned width = full ? lzw_codes::last_width : s.width;
    const std::size_t mask = full ? lzw::code_count - 1 : s.mask;
    const std::size_t next_free = full ? lzw::code_count - 1 : s.next_free;
    const std::size_t code = code_reader::take(width, mask, s.at);
    if (!put_string<full>(t, code, next_free, s.out, s.previous)) {
        unusual = code;
        return false;
    }
    if constexpr (!full) {
        s.next_free = next_free + 1;
        if (s.next_free == s.event) [[unlikely]] {
            if (s.next_free == lzw::code_count - 1) {
                // Full: code 4095 is never defined, so nothing may be
                // copied for it; the loop for a full table takes over.
                t.at[s.next_free] = 0;
                return false;
            }
            ++s.width;
            s.mask = s.mask << 1 | 1;
            s.event = s.mask + 1 < lzw::code_count ? s.mask + 1 : lzw::code_count - 1;
        }
    }
    return true;
}

// A group is read with as few 8-byte loads as hold each of its codes whole:
// a code goes into the load of the code before it if it fits (with up to 7
// bits of the group's first byte spent), else into a new load at its own
// first byte. Where the load that code `k` comes from begins, in bytes from
// the group's first byte.
[[maybe_unused]] constexpr unsigned load_offset(unsigned width, std::size_t k) {
    unsigned offset = 0;
    for (std::size_t i = 0; i <= k; ++i) {
        const auto first_bit = static_cast<unsigned>(i * width);
        if (7 + first_bit + width > 64 + 8 * offset) offset = first_bit / 8;
    }
    return offset;
}
[[maybe_unused]] constexpr unsigned second_load(unsigned width) { return load_offset(width, group_size - 1); }
// Whether two loads, at the group's first byte and at second_load, hold
// every code of a group.
[[maybe_unused]] constexpr bool two_loads_hold_a_group(unsigned width) {
    for (std::size_t k = 0; k < group_size; ++k)
        if (load_offset(width, k) != 0 && load_offset(width, k) != second_load(width)) return false;
    return second_load(width) > 0;
}

// One code of a group: code `k`, taken from `word`, the load it lies in
// shifted left by the bits spent, and put as put_string puts it. While the
// table grows, a string that has left the window (rare) waits for the
// one-code path: walked here, it would cost every group registers.
template <unsigned width, bool full, std::size_t k>
[[gnu::always_inline]] inline bool take_code(lzw_tables& t, std::uint64_t word, unsigned char*& out,
                                             std::size_t next_free, std::size_t& previous) {
    constexpr std::size_t mask = (std::size_t{1} << width) - 1;
    constexpr unsigned end_bit = static_cast<unsigned>(k * width + width) - 8 * load_offset(width, k);
    const std::size_t code = end_bit == width ? word >> (64 - width) : word >> (64 - end_bit) & mask;
    return put_string<full, full>(t, code, full ? lzw::code_count - 1 : next_free + k, out, previous);
}

// The codes of one width, eight at a time straight from the block: two
// 8-byte loads at fixed places from the byte that holds the next bit bring
// a group, each code at a fixed place in them, with none of the bookkeeping
// of the bits at hand; a group is `width` bytes, so the bits spent of the
// first byte stay the same from group to group. Called with fewer bits at
// hand than a code needs; they lie in the two bytes before `next`. Goes on
// while the loads stay within the block, the room holds a group and, while
// the table grows, a group cannot reach the event; stops before a code that
// put_string does not take. Returns whether it took any code; then the
// position holds only the bits of the byte the next code begins in.
template <unsigned width, bool full>
[[gnu::always_inline]] inline bool take_groups(lzw_tables& t, loop_state& s, const unsigned char* limit) {
    constexpr unsigned second = second_load(width);
    static_assert(two_loads_hold_a_group(width));
    unsigned spent;  // bits of *p already taken
    const unsigned char* p = code_reader::next_code_byte(s.at, spent);
    const unsigned char* const start = p;
    // Both loads end within the block while p is below this (an 8-byte load
    // at the refill end would not); as a number, which may lie before the
    // block.
    const std::uintptr_t load_end = address(s.at.refill_end) - second;
    unsigned char* out = s.out;
    std::size_t next_free = s.next_free;
    std::size_t previous = s.previous;
    // While the table grows, a group begins at a next free code at most
    // this high, so that the code that reaches the event comes one at a time.
    const std::size_t last_start = full ? 0 : s.event - group_size - 1;
    unsigned bits = 0;  // taken from p on, once the loop stops
    while (address(p) < load_end && out <= limit && (full || next_free <= last_start)) {
        const std::uint64_t words[2] = {code_reader::load_big_endian(p) << spent,
                                        code_reader::load_big_endian(p + second) << spent};
        const std::size_t taken = [&]<std::size_t... k>(std::index_sequence<k...>) {
            std::size_t done = 0;
            ((take_code<width, full, k>(t, words[load_offset(width, k) == 0 ? 0 : 1], out, next_free, previous) &&
              ++done) &&
             ...);
            return done;
        }(std::make_index_sequence<group_size>{});
        if (taken < group_size) {
            bits = static_cast<unsigned>(taken) * width;
            if constexpr (!full) next_free += taken;
            break;
        }
        p += width;
        if constexpr (!full) next_free += group_size;
    }
    bits += spent;
    p += bits / 8;
    if (p == start) return false;
    code_reader::resume_at(s.at, p, bits % 8);
    s.out = out;
    s.next_free = next_free;
    s.previous = previous;
    return true;
}

// take_groups at the loop's width.
template <bool full>
[[gnu::always_inline]] inline bool take_groups(lzw_tables& t, loop_state& s, const unsigned char* limit) {
    if constexpr (full) {
        return take_groups<12, true>(t, s, limit);
    } else {
        switch (s.width) {
        case 9: return take_groups<9, false>(t, s, limit);
        case 10: return take_groups<10, false>(t, s, limit);
        case 11: return take_groups<11, false>(t, s, limit);
        default: return take_groups<12, false>(t, s, limit);
        }
    }
}

// The common codes, as long as they come (put_string).
// Stops before a code when the room needs a look or the bits at hand run
// short, and after one that fills the table (returns no_code), or with a
// code taken that needs anything else (returns it). `full`: the table is
// full, the codes are 12 bits wide and define nothing; code 4095, which has
// no entry, always comes back.
//
// Kept out of line and free of calls, so that the compiler can hold the
// state in registers.
template <bool full>
[[gnu::noinline]] std::size_t expand_codes(lzw_tables& t, run_state& run, const unsigned char* limit) {
    loop_state s{run.out,   run.at,   run.next_free, run.previous,
                 run.mask,  run.width, run.mask + 1 < lzw::code_count ? run.mask + 1 : lzw::code_count - 1};
    std::size_t unusual = no_code;
    for (;;) {
        if (s.at.count < (full ? lzw_codes::last_width : s.width)) {
            if (s.out > limit) break;
            if constexpr (grouped) {
                if (take_groups<full>(t, s, limit)) continue;
            }
            if (!code_reader::refill(s.at)) break;
        }
        if (!expand_code<full>(t, s, unusual)) break;
    }
    run.out = s.out;
    run.at = s.at;
    run.next_free = s.next_free;
    run.previous = s.previous;
    run.mask = s.mask;
    run.width = s.width;
    return unusual;
}

// Keeps the window's last bytes at its start for copies: the entries whose
// strings are in them follow, the others are marked gone. Returns where the
// next string goes.
[[gnu::noinline]] unsigned char* slide_window(lzw_tables& t, run_state& run) {
    unsigned char* const kept = run.out - history_size;
    std::memmove(t.window, kept, history_size);
    const std::uintptr_t moved = address(kept) - address(t.window);
    // Every address above the gone mark is one of the generation's, in the
    // window.
    for (std::size_t code = first_string_code; code <= t.touched; ++code) {
        const std::uintptr_t recorded = t.at[code];
        if (recorded >= address(kept))
            t.at[code] = recorded - moved;
        else if (recorded > lzw::gone_from_window)
            t.at[code] = lzw::gone_from_window;
    }
    return t.window + history_size;
}

// A new stream or generation: no entry above 258 holds an address any more.
void forget_entries(lzw_tables& t) {
#ifdef TOL_COMPACT_PATHS
    if (t.touched >= first_string_code)
        std::memset(t.at + first_string_code, 0, (t.touched - first_string_code + 1) * sizeof t.at[0]);
#else
    // A clear code may come every few hundred codes: plain vector stores,
    // of a zero the compiler cannot see through so that the loop does not
    // become a call to memset, whose string instruction costs more to start
    // than these few kilobytes. Eight entries at a time from 256: the codes
    // 256 to 258 hold 0 for good, and the last group ends at 4095 at most.
    constexpr std::size_t group = 8;
    static_assert(clear_code % group == 0 && lzw::code_count % group == 0);
    std::uintptr_t zero = 0;
    asm("" : "+r"(zero));
    for (std::size_t code = clear_code; code <= t.touched; code += group)
        for (std::size_t i = 0; i < group; ++i) t.at[code + i] = zero;
#endif
    t.touched = 0;
}

// Below this there is room for the strings of the codes at hand.
const unsigned char* room_limit(const lzw_tables& t) { return t.window + (window_size - room); }

}  // namespace

std::string_view expand_message(expand_status status) {
    switch (status) {
    case expand_status::ok: break;
    case expand_status::premature_end: return "Premature end of data\n";
    case expand_status::end_of_data: return "End of data\n";
    case expand_status::stack_overflow: return "Stack overflow in expansion\n";
    }
    return {};
}

void stream_expansion::start() {
    run_ = {};
    run_.out = t_.window;
    handed_ = t_.window;
    previous_length_ = 0;
    sliding_ = false;
    phase_ = phase::generation;
    status_ = expand_status::ok;
    reader_.start_stream();
}

// A slide hands over whole pages, so that a file destination is written in
// one call per slide (a stream tops up a part page it holds with a call of
// its own); the rest, less than a page, stays in the window and goes with
// the next block.
std::span<const unsigned char> stream_expansion::begin_slide() {
    const unsigned char* const from = handed_;
    slide_rest_ = static_cast<std::size_t>(run_.out - from) % out_stream::page_size;
    static_assert(out_stream::page_size <= history_size, "the rest is kept with the history");
    handed_ = run_.out;
    sliding_ = true;
    return {from, static_cast<std::size_t>(run_.out - slide_rest_ - from)};
}

void stream_expansion::finish_slide() {
    sliding_ = false;
    run_.out = slide_window(t_, run_);
    handed_ = run_.out - slide_rest_;
}

std::span<const unsigned char> stream_expansion::finish(expand_status status) {
    status_ = status;
    phase_ = phase::done;
    const unsigned char* const from = handed_;
    handed_ = run_.out;
    return {from, static_cast<std::size_t>(run_.out - from)};
}

std::span<const unsigned char> stream_expansion::expand_some(byte_source& source) {
    if (phase_ == phase::done) return {};
    if (sliding_) finish_slide();
    const unsigned char* const limit = room_limit(t_);
    run_state& run = run_;
    for (;;) {
        if (phase_ == phase::generation) {
            // The start of the stream or a clear code: what was recorded
            // before is of another generation.
            forget_entries(t_);
            phase_ = phase::first_code;
            if (run.out > limit) return begin_slide();
        }
        if (phase_ == phase::first_code) {
            // The first code stands for a single byte whatever its value.
            run.next_free = first_string_code;
            run.width = lzw_codes::first_width;
            run.mask = (std::size_t{1} << lzw_codes::first_width) - 1;
            run.previous = reader_.read_code(lzw_codes::first_width, source, run.at);
            if (reader_.failed() != code_reader::failure::none) [[unlikely]]
                return finish(reader_.failed() == code_reader::failure::premature_end ? expand_status::premature_end
                                                                                      : expand_status::end_of_data);
            *run.out = static_cast<unsigned char>(run.previous);
            t_.at[first_string_code] = run.previous < 256 ? address(run.out) : 0;
            t_.length[first_string_code] = 2;
            if (t_.touched < first_string_code) t_.touched = first_string_code;
            previous_length_ = 1;
            ++run.out;
            phase_ = phase::codes;
        }

        const unsigned char* const before = run.out;
        const std::size_t code = run.next_free < lzw::code_count - 1 ? expand_codes<false>(t_, run, limit)
                                                                       : expand_codes<true>(t_, run, limit);
        if (t_.touched < run.next_free) t_.touched = run.next_free;
        // A string that the loops wrote is what its entry gives.
        if (run.out != before) previous_length_ = t_.length[run.previous];
        if (code == no_code) {
            if (run.at.count < run.width) {
                if (run.out > limit) return begin_slide();
                reader_.fill(run.width, source, run.at);
            }
            continue;
        }
        if (code == end_code) {
            // A stream whose data ran out ends here too, at the code that
            // needed a byte past the last one.
            switch (reader_.failed()) {
            case code_reader::failure::none: return finish(expand_status::ok);
            case code_reader::failure::premature_end: return finish(expand_status::premature_end);
            case code_reader::failure::end_of_data: return finish(expand_status::end_of_data);
            }
        }
        if (code == clear_code) {
            phase_ = phase::generation;
            continue;
        }

        // The plain algorithm, through the reverse stack.
        std::size_t top;
        if (code < run.next_free) {
            top = push_string(t_, stack_, code, 0);
        } else {
            // The entry about to be defined (or, in a damaged stream, one
            // beyond it): the previous string plus its own first character.
            stack_[0] = *(run.out - previous_length_);
            top = push_string(t_, stack_, run.previous, 1);
        }
        if (top == stack_size) [[unlikely]]
            return finish(expand_status::stack_overflow);
        const std::size_t length = top + 1;
        assert(run.out + length + copy_overshoot <= t_.window + window_size);
        for (std::size_t i = 0; i <= top; ++i) run.out[i] = stack_[top - i];
        if (run.next_free <= last_string_code) {
            t_.prefix[run.next_free] = static_cast<std::uint16_t>(run.previous);
            t_.suffix[run.next_free] = *run.out;
            ++run.next_free;
            run.width = lzw_codes::width_for_next_free(static_cast<unsigned>(run.next_free));
            run.mask = (std::size_t{1} << run.width) - 1;
            // Nothing defined from this string can be vouched for.
            t_.at[run.next_free] = 0;
            t_.length[run.next_free] = static_cast<std::uint16_t>(length + 1);
            if (t_.touched < run.next_free) t_.touched = run.next_free;
        }
        run.previous = code;
        previous_length_ = length;
        run.out += length;
    }
}

expand_status decode_stream(lzw_tables& tables, code_reader& reader, unsigned char (&reverse_stack)[lzw::stack_size],
                            byte_source& source, out_stream& destination) {
    stream_expansion expansion(tables, reader, reverse_stack);
    expansion.start();
    do {
        const std::span<const unsigned char> ready = expansion.expand_some(source);
        if (!ready.empty()) destination.write(ready.data(), ready.size());
    } while (!expansion.done());
    return expansion.status();
}

}  // namespace tol
