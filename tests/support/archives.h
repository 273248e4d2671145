#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/archive_writer.h"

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

}  // namespace tol::test
