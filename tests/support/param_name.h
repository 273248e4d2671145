#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tol::test {

// A parameterised test's name from a description of its case: the case's
// number, then the description's letters and digits, every other byte as
// '_'. The same on every build, and unique through the number.
inline std::string param_name(std::size_t index, std::string_view description) {
    std::string name = std::to_string(index);
    if (!description.empty()) name += '_';
    for (const char c : description) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    return name;
}

}  // namespace tol::test
