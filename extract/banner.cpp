/*
 * Packs the banner at compile time and prints it from a running sum of the differences.
 */
#include "extract/banner.h"

namespace tol {
namespace {

constexpr auto banner_table = pack_banner("Tolvane archive extractor 1.02 -- Linux edition\n");

}  // namespace

void print_banner_table(std::span<const std::int16_t> table, const console& io, bool echo) {
    std::uint16_t running = static_cast<std::uint16_t>(table[0]);
    for (std::size_t i = 0;;) {
        const unsigned char c = static_cast<unsigned char>(running);
        io.out.put(c);
        if (echo) io.err.write(&c, 1);
        // Testing the size first keeps a table without the mark from being read past its end.
        if (++i == table.size() || table[i] == banner_end_mark) return;
        // Negative differences wrap modulo 65536: after 'o' (111), -3 is added as 65533 and gives
        // 'l' (108).
        running = static_cast<std::uint16_t>(running + static_cast<std::uint16_t>(table[i]));
    }
}

void print_banner(const console& io, bool echo) { print_banner_table(banner_table, io, echo); }

}  // namespace tol
