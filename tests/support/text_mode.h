#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard output and text-mode files are DOS text streams: what a test
// expects of them is its text with each "\n" as "\r\n".
namespace tol::test {

template <typename Out, typename In>
Out with_carriage_returns(const In& text) {
    Out out;
    out.reserve(text.size() + text.size() / 8);
    for (const auto c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

inline std::string crlf(std::string_view text) { return with_carriage_returns<std::string>(text); }
inline std::vector<unsigned char> crlf(std::span<const unsigned char> data) {
    return with_carriage_returns<std::vector<unsigned char>>(data);
}

}  // namespace tol::test
