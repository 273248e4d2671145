/*
 * Decodes archive and entry headers from a stream, field by field in stored order, and matches
 * member names against targets. A successful read leaves the stream just past the header, so that
 * the member's data can be read or skipped next. Input that ends early gives an empty result or a
 * damaged status, and the stream is not moved back.
 */
#include "format/archive.h"

#include <string>

#include "platform/message.h"

namespace tol {
namespace {

// Built from single bytes, lowest first, so the host's byte order plays no part: 10 01 00 00 (hex)
// gives 272. On a short read `value` keeps what it held.
bool read_int32(input_stream& archive, std::int32_t& value) {
    unsigned char bytes[4];
    if (archive.read(bytes, 4) != 4) return false;
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                      static_cast<std::uint32_t>(bytes[2]) << 16 |
                                      static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

unsigned char fold_case(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

}  // namespace

std::optional<archive_header> read_archive_header(input_stream& archive, std::int64_t base, signature_check check) {
    if (!archive.seek(base)) return std::nullopt;
    unsigned char signature[9];
    const std::size_t got = archive.read(signature, sizeof signature);
    if (check == signature_check::compare &&
        (got < 8 || archive_signature.substr(0, 8) != std::string_view(reinterpret_cast<char*>(signature), 8)))
        return std::nullopt;
    archive_header header;
    // Skipping the comparison does not waive the length: all nine signature bytes must be there,
    // which also puts the stream at the end offset.
    if (got != sizeof signature || !read_int32(archive, header.end_offset)) return std::nullopt;
    const int kind = archive.get();
    if (kind < 0) return std::nullopt;
    header.kind = static_cast<unsigned char>(kind);
    return header;
}

entry_status read_entry_header(input_stream& archive, entry_header& entry) {
    entry.name_length = 0;
    entry.name[0] = '\0';
    if (!read_int32(archive, entry.time_stamp) || !read_int32(archive, entry.stored_length))
        return entry_status::damaged;

    std::size_t line = 0;
    while (line < entry_header::max_line) {
        const int c = archive.get();
        if (c < 0) break;
        entry.name[line++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (line == 0) return entry_status::damaged;
    entry.name_length = line - 1;
    entry.line_end = static_cast<unsigned char>(entry.name[entry.name_length]);
    entry.name[entry.name_length] = '\0';

    const int code = archive.get();
    if (code < 0 || entry.stored_length < 0) return entry_status::damaged;
    entry.code = static_cast<unsigned char>(code);
    return entry_status::ok;
}

bool name_matches_target(std::string_view name, std::string_view target) {
    // Keeps name[i] in range below. An empty target passes here and skips the loop, so it matches.
    if (name.size() < target.size()) return false;
    for (std::size_t i = 0; i < target.size(); ++i)
        if (fold_case(static_cast<unsigned char>(name[i])) != fold_case(static_cast<unsigned char>(target[i])))
            return false;
    return true;
}

std::string damaged_archive_message(std::string_view archive_name) {
    return join({"Archive ", archive_name, " is damaged\n"});
}

}  // namespace tol
