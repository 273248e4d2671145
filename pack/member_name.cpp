/*
 * Derives a member name from a path and gives the first reason found, if any, why a name cannot be
 * used.
 */
#include "pack/member_name.h"

namespace tol::pack {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string member_name_of(std::string_view path, bool keep_path) {
    if (keep_path) return std::string(path);
    // Only '/' splits the path: dir/a.txt gives a.txt, and dir/ gives an empty name.
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> member_name_problem(std::string_view name) {
    if (name.empty()) return "empty";
    if (name.size() > 78) return "longer than 78 bytes";
    if (name.find('\n') != std::string_view::npos) return "holds a line feed";
    if (name.find('\0') != std::string_view::npos) return "holds a zero byte";
    if (is_separator(name[0])) return "begins with a separator";
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return "begins with a drive designator";
    std::size_t start = 0;
    // Compares whole components, so a..b passes while a/.. fails. After a trailing separator start
    // equals the size, which substr still accepts.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (name.substr(start, end - start) == "..") return "has a \"..\" component";
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace tol::pack
