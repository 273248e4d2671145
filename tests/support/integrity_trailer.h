#pragma once

#include <string>
#include <vector>

#include "tests/support/archive_writer.h"
#include "tests/tolex/independent_crc.h"

// The integrity trailer that tolpack writes after an archive, built here
// from its documented layout with a CRC taken bit by bit, to check the
// packer's against.
namespace tol::test {

inline writer::bytes integrity_trailer(const std::vector<std::string>& contents) {
    writer::bytes out;
    const auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    for (const std::string& c : contents) put32(crc32_bitwise(c));
    put32(static_cast<std::uint32_t>(contents.size()));
    put32(crc32_bitwise(std::string(out.begin(), out.end())));
    for (const char c : std::string("TolvCRC1")) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// An archive's bytes followed by the trailer of those contents.
inline writer::bytes with_trailer(writer::bytes archive, const std::vector<std::string>& contents) {
    const writer::bytes trailer = integrity_trailer(contents);
    archive.insert(archive.end(), trailer.begin(), trailer.end());
    return archive;
}

}  // namespace tol::test
