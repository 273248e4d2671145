#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/archive_writer.h"
#include "tests/tolex/independent_crc.h"

// The integrity trailer that tolpack writes after an archive, built here
// from its documented layout with a CRC taken bit by bit, to check the
// packer's against.
namespace tol::test {

namespace trailer_detail {

inline void put32(writer::bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline std::uint32_t get32(const writer::bytes& in, std::size_t at) {
    return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
           static_cast<std::uint32_t>(in[at + 2]) << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

// The entry headers of the plain archive in `archive` from its first byte,
// each exactly as stored (time stamp, stored length, name line, code).
inline std::vector<std::string> entry_headers(const writer::bytes& archive) {
    std::vector<std::string> headers;
    const std::size_t limit = get32(archive, 9);
    std::size_t at = 14;
    while (at < limit && at + 10 <= archive.size()) {
        std::size_t line = at + 8;
        while (line < archive.size() && archive[line] != '\n') ++line;
        const std::size_t end = line + 2;
        headers.emplace_back(archive.begin() + static_cast<std::ptrdiff_t>(at), archive.begin() + static_cast<std::ptrdiff_t>(end));
        at = end + get32(archive, at + 4);
    }
    return headers;
}

}  // namespace trailer_detail

// The contents-only trailer of the old marker "TolvCRC1".
inline writer::bytes contents_trailer(const std::vector<std::string>& contents) {
    writer::bytes out;
    for (const std::string& c : contents) trailer_detail::put32(out, crc32_bitwise(c));
    trailer_detail::put32(out, static_cast<std::uint32_t>(contents.size()));
    trailer_detail::put32(out, crc32_bitwise(std::string(out.begin(), out.end())));
    for (const char c : std::string("TolvCRC1")) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// The full trailer of the marker "TolvCRC2": each member's contents, each
// entry header as stored, the archive's end offset.
inline writer::bytes integrity_trailer(const std::vector<std::string>& contents, const std::vector<std::string>& headers,
                                       std::uint32_t archive_length) {
    writer::bytes out;
    for (const std::string& c : contents) trailer_detail::put32(out, crc32_bitwise(c));
    for (const std::string& h : headers) trailer_detail::put32(out, crc32_bitwise(h));
    trailer_detail::put32(out, archive_length);
    trailer_detail::put32(out, static_cast<std::uint32_t>(contents.size()));
    trailer_detail::put32(out, crc32_bitwise(std::string(out.begin(), out.end())));
    for (const char c : std::string("TolvCRC2")) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// A plain archive's bytes (from its first byte) followed by the trailer
// tolpack writes for those contents.
inline writer::bytes with_trailer(writer::bytes archive, const std::vector<std::string>& contents) {
    const writer::bytes trailer =
        integrity_trailer(contents, trailer_detail::entry_headers(archive), trailer_detail::get32(archive, 9));
    archive.insert(archive.end(), trailer.begin(), trailer.end());
    return archive;
}

// The same for a concatenated archive: the trailer covers the members of
// `inner`, its inner archive, and records the outer archive's length.
inline writer::bytes with_trailer(writer::bytes outer, const writer::bytes& inner, const std::vector<std::string>& contents) {
    const writer::bytes trailer =
        integrity_trailer(contents, trailer_detail::entry_headers(inner), trailer_detail::get32(outer, 9));
    outer.insert(outer.end(), trailer.begin(), trailer.end());
    return outer;
}

}  // namespace tol::test
