#pragma once

#include <cstddef>

namespace tol {

// How far a copy got: the first input byte it did not take, and the end of
// what it wrote.
struct line_feed_copy {
    const unsigned char* in;
    unsigned char* out;
};

// Copies the bytes from `in` up to `in_end` to `out` with every line feed
// written as carriage return and line feed, nothing else changed (a carriage
// return already before a line feed stays: CR CR LF). Stops at the end of
// the input, or before the first byte that does not fit below `out_end` (a
// line feed needs two places), so a line feed is never split. The room from
// the returned `out` up to `out_end` may have been written over.
line_feed_copy copy_with_carriage_returns(const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                                          unsigned char* out_end);

// The same without byte shuffles, as machines that lack them copy; the
// function above picks the fastest copy the processor offers.
line_feed_copy copy_with_carriage_returns_by_masks(const unsigned char* in, const unsigned char* in_end,
                                                   unsigned char* out, unsigned char* out_end);

}  // namespace tol
