/*
 * Turns the description of an archive into the exact bytes of a file. The member functions choose
 * an entry code and fill in the data, entry_bytes lays out one member, and build puts the header
 * in front of all entries. A length or end offset left unset is computed from the real sizes; a
 * set one is written as given, even when it contradicts the bytes around it.
 */
#include "tests/support/archive_writer.h"

#include "format/archive.h"

namespace tol::writer {
namespace {

void put_int32(bytes& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    // Low byte first, so 0x01020304 becomes 04 03 02 01; through the unsigned value, -2 comes out
    // as FE FF FF FF.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

}  // namespace

bytes to_bytes(std::string_view text) { return bytes(text.begin(), text.end()); }

member stored_file(std::string name, std::span<const unsigned char> contents, std::int32_t time_stamp) {
    return member{std::move(name), entry_code::stored_file, time_stamp, bytes(contents.begin(), contents.end()), std::nullopt, true};
}

member compressed_file(std::string name, std::span<const unsigned char> contents, std::int32_t time_stamp,
                       compress_options options) {
    // Returns before the compressor is called, so empty contents carry the stored entry code and
    // the options go unused.
    if (contents.empty()) return stored_file(std::move(name), contents, time_stamp);
    return member{std::move(name), entry_code::compressed_file, time_stamp, lzw_compress(contents, options), std::nullopt, true};
}

member stored_display(std::string name, std::span<const unsigned char> text, std::int32_t time_stamp) {
    return member{std::move(name), entry_code::stored_display, time_stamp, bytes(text.begin(), text.end()), std::nullopt, true};
}

member compressed_display(std::string name, std::span<const unsigned char> text, std::int32_t time_stamp,
                          compress_options options) {
    if (text.empty()) return stored_display(std::move(name), text, time_stamp);
    return member{std::move(name), entry_code::compressed_display, time_stamp, lzw_compress(text, options), std::nullopt, true};
}

member packed_file(std::string name, std::span<const unsigned char> contents, std::int32_t time_stamp,
                   compress_options options) {
    member m = compressed_file(std::move(name), contents, time_stamp, options);
    // Equal size is no gain: 10 bytes that compress to 10 are stored. The name was moved into m,
    // so it is taken back from there.
    if (m.data.size() >= contents.size()) return stored_file(std::move(m.name), contents, time_stamp);
    return m;
}

member packed_display(std::string name, std::span<const unsigned char> text, std::int32_t time_stamp,
                      compress_options options) {
    member m = compressed_display(std::move(name), text, time_stamp, options);
    if (m.data.size() >= text.size()) return stored_display(std::move(m.name), text, time_stamp);
    return m;
}

bytes entry_bytes(const member& m) {
    bytes out;
    put_int32(out, m.time_stamp);
    // An override changes this field alone; the data is still written whole.
    put_int32(out, m.stored_length.value_or(static_cast<std::int32_t>(m.data.size())));
    out.insert(out.end(), m.name.begin(), m.name.end());
    if (m.name_line_feed) out.push_back('\n');
    out.push_back(m.code);
    out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}

bytes build(const archive& a) {
    // Entries are laid out first because the end offset, which depends on their total size,
    // precedes them in the file.
    bytes body;
    for (const member& m : a.members) {
        const bytes entry = entry_bytes(m);
        body.insert(body.end(), entry.begin(), entry.end());
    }
    bytes out(a.signature.begin(), a.signature.end());
    // At this point out holds just the signature; 5 covers the four offset bytes and the kind
    // byte. With a 9-byte signature and one 15-byte entry: 9 + 5 + 15 = 29.
    put_int32(out, a.end_offset.value_or(static_cast<std::int32_t>(out.size() + 5 + body.size())));
    out.push_back(a.kind);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), a.trailing.begin(), a.trailing.end());
    // Without the size check, resize would pad a shorter file with zero bytes.
    if (a.truncate_to && *a.truncate_to < out.size()) out.resize(*a.truncate_to);
    return out;
}

archive concatenated(std::span<const unsigned char> inner, bool compressed, std::int32_t time_stamp,
                     std::vector<member> outer_tail) {
    archive a;
    a.kind = concatenated_kind;
    const std::string name(inner_archive_name);
    a.members.push_back(compressed ? compressed_file(name, inner, time_stamp) : stored_file(name, inner, time_stamp));
    for (member& m : outer_tail) a.members.push_back(std::move(m));
    return a;
}

}  // namespace tol::writer
