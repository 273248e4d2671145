#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tol {

// The name under which a concatenated archive stores its inner archive; the
// extractors write it byte for byte, never in text mode.
inline constexpr std::string_view inner_archive_name = "Tolvane.cat";

// The longest member name a reader takes whole: the name line is read up to
// 79 bytes, its line feed included.
inline constexpr std::size_t longest_member_name = 78;

// How a member of this name would be written outside the current directory:
// the name begins with a separator ('/' or '\', both count), begins with a
// drive designator (a letter and ':'), or has a ".." component. The
// extractors skip such a member; the packer refuses it.
enum class name_escape { none, separator_first, drive_first, parent_component };

name_escape name_escape_of(std::string_view name);

inline bool leaves_current_directory(std::string_view name) { return name_escape_of(name) != name_escape::none; }

// Why a reader could not take a member of this name as it is, or would skip
// it, or nothing when the name is fine: it must be 1 to 78 bytes with no line
// feed and no zero byte, and stay inside the current directory.
std::optional<std::string_view> member_name_problem(std::string_view name);

}  // namespace tol
