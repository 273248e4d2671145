/*
 * Builds the shown name byte by byte, taking as many characters as shown_byte counts.
 */
#include "platform/shown_name.h"

namespace tol {

std::size_t shown_byte(unsigned char c, char (&out)[2]) {
    const bool control = c < 0x20 || c == 0x7F;
    out[0] = control ? '^' : static_cast<char>(c);
    // 0x0A gives J and 0x7F gives ?; for other than control bytes the count of 1 leaves this
    // character unused.
    out[1] = static_cast<char>(c ^ 0x40);
    return control ? 2 : 1;
}

std::string shown_name(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (const char ch : raw) {
        char shown[2];
        const std::size_t n = shown_byte(static_cast<unsigned char>(ch), shown);
        out.push_back(shown[0]);
        if (n == 2) out.push_back(shown[1]);
    }
    return out;
}

}  // namespace tol
