#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/system.h"

namespace tol {

// CRC-32 (the ISO 3309 / IEEE 802.3 polynomial, reflected, initial value and
// final XOR 0xFFFFFFFF) of a whole file, printed as the -x report: a
// progress dot before every 32nd read of 512 bytes, a newline, then the
// identification text and the checksum in lower-case hexadecimal. Throws
// "File %s cannot be opened" when the file cannot be read.
std::uint32_t program_checksum(const std::string& path, const console& io);
// The same over a file opened already, under its name, or opened by that
// name when its descriptor is invalid.
std::uint32_t program_checksum(const own_executable& file, const console& io);

}  // namespace tol
