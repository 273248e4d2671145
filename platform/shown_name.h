#pragma once

#include <string>
#include <string_view>

namespace tol {

// A member name as the programs print it: each control byte (0x00 to 0x1F
// and 0x7F) becomes '^' and the byte XOR 0x40, as `cat -v` shows it, so a
// name cannot move the cursor or rewrite the terminal. Bytes 0x80 to 0xFF
// stay as they are: they are letters of the DOS code pages.
std::string shown_name(std::string_view raw);

// One byte as shown_name shows it: its one or two characters go to `out`,
// and their count is returned.
std::size_t shown_byte(unsigned char c, char (&out)[2]);

}  // namespace tol
