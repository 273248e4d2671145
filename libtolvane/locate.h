#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "libtolvane/tolvane.h"

namespace tol::library {

// From `start` on, the first archive header that a consistent entry walk
// follows; TOLVANE_END when there is none.
tolvane_status locate(std::span<const unsigned char> data, std::size_t start, tolvane_extent& found);
// The same over callbacks, read in windows of bounded size.
tolvane_status locate_io(const tolvane_io& io, void* opaque, std::uint64_t start, tolvane_extent& found);

}  // namespace tol::library
