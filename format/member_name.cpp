#include "format/member_name.h"

namespace tol {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string_view> name_escape_reason(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (is_separator(name[0])) return "begins with a separator";
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return "begins with a drive designator";
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (name.substr(start, end - start) == "..") return "has a \"..\" component";
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string_view> member_name_problem(std::string_view name) {
    if (name.empty()) return "empty";
    if (name.size() > longest_member_name) return "longer than 78 bytes";
    if (name.find('\n') != std::string_view::npos) return "holds a line feed";
    if (name.find('\0') != std::string_view::npos) return "holds a zero byte";
    return name_escape_reason(name);
}

}  // namespace tol
