/*
 * Sorts a member name by the first rule it breaks: a leading separator, a drive designator, then a
 * ".." component anywhere.
 */
#include "format/member_name.h"

namespace tol {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

name_escape name_escape_of(std::string_view name) {
    if (name.empty()) return name_escape::none;
    if (is_separator(name[0])) return name_escape::separator_first;
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return name_escape::drive_first;
    std::size_t start = 0;
    // Takes one component a turn: "a/.." gives "a", then ".." from 2; "a..b" is no escape.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (name.substr(start, end - start) == "..") return name_escape::parent_component;
        start = end + 1;
    }
    return name_escape::none;
}

}  // namespace tol
