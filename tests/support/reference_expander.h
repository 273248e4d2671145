#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A plain LZW expander written straight from the algorithm, bit by bit and
// with no attention to speed: the yardstick that the production expander is
// compared with, byte for byte and message for message.
namespace tol::reference {

struct expansion {
    std::vector<unsigned char> output;  // bytes written before the end or the failure
    std::string failure;                // the fatal message, empty when the end code was read
};

// Expands one code stream. `table` carries the string table from one stream
// to the next, as the production expander's does; it starts zero-filled.
struct string_table {
    std::vector<std::uint16_t> prefix = std::vector<std::uint16_t>(5021, 0);
    std::vector<unsigned char> suffix = std::vector<unsigned char>(10042, 0);
};

expansion expand(std::span<const unsigned char> stream, string_table& table);

}  // namespace tol::reference
