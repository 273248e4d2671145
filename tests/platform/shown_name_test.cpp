/*
 * Compares raw names with the form they are shown in, from plain ones to control bytes and the
 * empty name.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/shown_name.h"

namespace tol {
namespace {

using namespace std::string_literals;

// The letter is the byte with bit 0x40 flipped: 0x1b gives 0x5b, '[', and 0x7f gives 0x3f, '?'.
TEST(shown_name, ControlBytesAreShownAsCaretAndLetter) {
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"README.TXT", "README.TXT"},
        {"\x1b[2K", "^[[2K"},
        {"\x01\x1f\x7f", "^A^_^?"},
        {"a\tb\nc\rd", "a^Ib^Jc^Md"},
        {"\0x"s, "^@x"},
        {"caf\xe9 \x80\xff", "caf\xe9 \x80\xff"},  // code-page letters stay
        {"^A", "^A"},                                // a caret is not escaped
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_name(c.raw), c.shown) << c.shown;
}

}  // namespace
}  // namespace tol
