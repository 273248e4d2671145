// The archive's structures as bytes: what the packer writes, and what the
// readers compare with the integrity trailer.
#include <cstring>

#include "format/archive.h"
#include "format/crc32.h"

namespace tol {

// The signature fills bytes 0 to 8, the end offset 9 to 12 and the kind 13, so no byte of `out` is
// left unset.
void encode_archive_header(unsigned char (&out)[archive_header_size], std::int32_t end_offset, bool concatenated) {
    std::memcpy(out, archive_signature.data(), archive_signature.size());
    put_int32(out + end_offset_field, end_offset);
    out[archive_kind_field] = concatenated ? concatenated_kind : plain_kind;
}

std::optional<archive_header> decode_archive_header(const unsigned char (&in)[archive_header_size]) {
    if (std::memcmp(in, compared_signature.data(), compared_signature.size()) != 0) return std::nullopt;
    archive_header header;
    header.end_offset = get_int32(in + end_offset_field);
    header.kind = in[archive_kind_field];
    return header;
}

// `out` must have room for name_length + 10 bytes. A 3-byte name lies at 8 to 10, its line end at
// 11 and the code at 12, and 13 is returned. Storing line_end rather than a fixed line feed gives
// back the bytes that were read, even for a line cut at 79.
std::size_t encode_entry_header(const entry_header& entry, unsigned char* out) {
    put_int32(out + entry_time_stamp_field, entry.time_stamp);
    put_int32(out + entry_stored_length_field, entry.stored_length);
    std::memcpy(out + entry_name_field, entry.name, entry.name_length);
    out[entry_name_field + entry.name_length] = entry.line_end;
    out[entry_name_field + entry.name_length + 1] = entry.code;
    return entry_header_size(entry.name_length);
}

std::uint32_t entry_header_crc(const entry_header& entry) {
    // Sized for a 79-byte name, 89 bytes in all; a larger name_length would overrun it.
    unsigned char bytes[entry_header_size(entry_header::max_line)];
    const std::size_t size = encode_entry_header(entry, bytes);
    return crc32::update(0, bytes, size);
}

}  // namespace tol
