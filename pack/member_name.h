#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tol::pack {

// The member name of a file given on the command line: its base name, or
// the path as given when `keep_path` is set.
std::string member_name_of(std::string_view path, bool keep_path);

// Why the extractors could not hold or would refuse a member name, or
// nothing when the name is fine. Readers take 1 to 78 bytes up to a line
// feed, and skip names that could leave the current directory: a leading '/'
// or '\', a drive designator, or a ".." component, '/' and '\' both counting
// as separators.
std::optional<std::string> member_name_problem(std::string_view name);

}  // namespace tol::pack
