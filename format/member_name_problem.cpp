#include "format/member_name.h"

// Apart from the escape rule, so that the programs that only read archives
// carry none of these texts.
namespace tol {

std::optional<std::string_view> member_name_problem(std::string_view name) {
    if (name.empty()) return "empty";
    if (name.size() > longest_member_name) return "longer than 78 bytes";
    if (name.find('\n') != std::string_view::npos) return "holds a line feed";
    if (name.find('\0') != std::string_view::npos) return "holds a zero byte";
    switch (name_escape_of(name)) {
    case name_escape::none: break;
    case name_escape::separator_first: return "begins with a separator";
    case name_escape::drive_first: return "begins with a drive designator";
    case name_escape::parent_component: return "has a \"..\" component";
    }
    return std::nullopt;
}

}  // namespace tol
