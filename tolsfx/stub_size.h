#pragma once

#include <cstdint>

#include "format/stub_size.h"

namespace tol {

// The size of this program's own executable, from its stub-size record.
std::uint32_t stub_size();

}  // namespace tol
