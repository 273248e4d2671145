#pragma once

#include <span>
#include <string_view>

#include "platform/console.h"

namespace tol {

// The whole of one tolist run: a heading line and one line per member whose
// name begins with the target. Returns the exit code; a refusal throws
// fatal_error.
int run_tolist(std::span<const std::string_view> args, const console& io);

}  // namespace tol
