/*
 * Turns an integrity trailer into bytes and back. Decoding starts from the fixed-size tail, since
 * its marker and entry count tell how long the whole must be; the arrays in front are read only
 * once the size and the trailer's own CRC-32 agree. Encoding lays the same fields out front to
 * back with one moving pointer.
 */
#include "format/integrity_trailer.h"

#include <cstring>
#include <utility>

#include "format/archive.h"
#include "format/crc32.h"

namespace tol {

// Only the marker is checked here; the count and the CRC-32 are handed on as found, for the caller
// to test.
std::optional<trailer_tail> decode_trailer_tail(std::span<const unsigned char, trailer_tail_size> tail) {
    const std::string_view marker(reinterpret_cast<const char*>(tail.data()) + 8, 8);
    trailer_tail t{};
    if (marker == contents_trailer_marker)
        t.form = trailer_form::contents;
    else if (marker == full_trailer_marker)
        t.form = trailer_form::full;
    else
        return std::nullopt;
    t.entries = static_cast<std::uint32_t>(get_int32(tail.data()));
    t.own_crc = static_cast<std::uint32_t>(get_int32(tail.data() + 4));
    return t;
}

std::vector<unsigned char> encode_trailer(const integrity_trailer& trailer) {
    const auto entries = static_cast<std::uint32_t>(trailer.contents.size());
    std::vector<unsigned char> bytes(trailer_size(trailer.form, entries));
    unsigned char* at = bytes.data();
    // std::exchange yields the old position and moves `at` on by one 4-byte field.
    for (const std::uint32_t crc : trailer.contents) put_int32(std::exchange(at, at + 4), crc);
    if (trailer.form == trailer_form::full) {
        // The array always takes `entries` fields, as the size above assumes: missing header
        // values become zero and surplus ones are dropped.
        for (std::uint32_t i = 0; i < entries; ++i)
            put_int32(std::exchange(at, at + 4), i < trailer.headers.size() ? trailer.headers[i] : 0);
        put_int32(std::exchange(at, at + 4), trailer.archive_length);
    }
    put_int32(std::exchange(at, at + 4), entries);
    // `at` now stands at the CRC field itself, so the sum covers everything before it, the count
    // included.
    put_int32(at, crc32::update(0, bytes.data(), static_cast<std::size_t>(at - bytes.data())));
    const std::string_view marker = trailer.form == trailer_form::full ? full_trailer_marker : contents_trailer_marker;
    std::memcpy(at + 4, marker.data(), marker.size());
    return bytes;
}

std::optional<integrity_trailer> decode_trailer(std::span<const unsigned char> bytes) {
    if (bytes.size() < trailer_tail_size) return std::nullopt;
    const std::optional<trailer_tail> tail =
        decode_trailer_tail(bytes.last<trailer_tail_size>());
    // Ties the count to the bytes really given before it sizes the vectors below.
    if (!tail || tail->size() != bytes.size()) return std::nullopt;
    // The tail's first 4 bytes, the count, are covered too: a full trailer of 2 entries has 36
    // bytes, 24 of them covered.
    const std::size_t covered = bytes.size() - trailer_tail_size + 4;
    if (crc32::update(0, bytes.data(), covered) != tail->own_crc) return std::nullopt;
    integrity_trailer trailer;
    trailer.form = tail->form;
    const unsigned char* at = bytes.data();
    trailer.contents.resize(tail->entries);
    for (std::uint32_t& crc : trailer.contents) crc = static_cast<std::uint32_t>(get_int32(std::exchange(at, at + 4)));
    if (trailer.form == trailer_form::full) {
        trailer.headers.resize(tail->entries);
        for (std::uint32_t& crc : trailer.headers) crc = static_cast<std::uint32_t>(get_int32(std::exchange(at, at + 4)));
        trailer.archive_length = get_int32(at);
    }
    return trailer;
}

}  // namespace tol
