#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/console.h"

namespace tol {

// The banner is held only in packed form: the first character's code, then
// the difference of each character's code from the one before it, then the
// end mark 300 (never a difference between two 8-bit codes).
inline constexpr std::int16_t banner_end_mark = 300;

template <std::size_t N>
consteval std::array<std::int16_t, N> pack_banner(const char (&text)[N]) {
    static_assert(N >= 2, "a banner has at least one character");
    std::array<std::int16_t, N> table{};
    table[0] = static_cast<unsigned char>(text[0]);
    for (std::size_t i = 1; i + 1 < N; ++i)
        table[i] = static_cast<std::int16_t>(static_cast<unsigned char>(text[i]) - static_cast<unsigned char>(text[i - 1]));
    table[N - 1] = banner_end_mark;
    return table;
}

// Unpacks a banner table while printing it to standard output and, when
// `echo` is set, the same characters to standard error. Entry 0 is always a
// character; the first later entry of 300 ends the text.
void print_banner_table(std::span<const std::int16_t> table, const console& io, bool echo);

// Prints the programs' start-up banner; echoes it to standard error when
// standard output is not a character device.
void print_banner(const console& io, bool echo);

}  // namespace tol
