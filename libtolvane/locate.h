#pragma once

#include <cstddef>
#include <span>

#include "libtolvane/tolvane.h"

namespace tol::library {

// From `start` on, the first archive header in `data` that a consistent
// entry walk follows; TOLVANE_END when there is none.
tolvane_status locate(std::span<const unsigned char> data, std::size_t start, tolvane_extent& found);

}  // namespace tol::library
