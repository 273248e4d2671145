#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace tol {

// What tolex needs from the process besides its arguments.
struct tolex_environment {
    // The running executable, checksummed by -x, where the system cannot
    // give it (open_own_executable).
    std::string argv0;
    bool echo_banner;      // standard output is not a character device
};

// The whole of one tolex run: banner, options, then the extraction. Returns
// the exit code; a fatal condition throws fatal_error.
int run_tolex(std::span<const std::string_view> args, const console& io, const tolex_environment& env);

}  // namespace tol
