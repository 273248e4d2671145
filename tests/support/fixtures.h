#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/archive_writer.h"

namespace tol::test {

// A plain archive of these members; its end offset by default just past the
// last one.
inline writer::archive archive_of(std::vector<writer::member> members,
                                  std::optional<std::int32_t> end_offset = std::nullopt) {
    writer::archive archive;
    archive.members = std::move(members);
    archive.end_offset = end_offset;
    return archive;
}

// Text-like contents: ten letters and the line feed in an order that the
// seed fixes, which packs to codes of every width and fills the table.
inline writer::bytes random_letters(std::size_t count, std::uint32_t seed) {
    writer::bytes out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.push_back(static_cast<unsigned char>("abcdefghij\n"[(seed >> 16) % 11]));
    }
    return out;
}

}  // namespace tol::test
