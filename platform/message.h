#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tol {

// A message put together from its parts in one place, so that each place
// that reports something stays small.
std::string join(std::initializer_list<std::string_view> parts);

// Throws fatal_error with the parts joined.
[[noreturn]] void throw_fatal(std::initializer_list<std::string_view> parts);

}  // namespace tol
