#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/archive.h"
#include "tests/support/lzw_encoder.h"

// Builds archives byte by byte, with every field under the caller's control,
// wrong values included, for tests, benchmarks and examples.
namespace tol::writer {

using bytes = std::vector<unsigned char>;

bytes to_bytes(std::string_view text);

struct member {
    std::string name;                          // raw name bytes
    unsigned char code = 'N';                  // entry code
    std::int32_t time_stamp = 0;
    bytes data;                                // member data exactly as stored
    std::optional<std::int32_t> stored_length; // default: data.size()
    bool name_line_feed = true;                // end the name line with 0x0A
};

// Members as a packer makes them. A compressed member of empty contents has
// no code stream and is stored instead.
member stored_file(std::string name, std::span<const unsigned char> contents, std::int32_t time_stamp = 0);
member compressed_file(std::string name, std::span<const unsigned char> contents, std::int32_t time_stamp = 0,
                       compress_options options = {});
member stored_display(std::string name, std::span<const unsigned char> text, std::int32_t time_stamp = 0);
member compressed_display(std::string name, std::span<const unsigned char> text, std::int32_t time_stamp = 0,
                          compress_options options = {});

// Members exactly as tolpack writes them: compressed (by default with its
// adaptive clear codes), or stored when compressing would not make them
// smaller.
member packed_file(std::string name, std::span<const unsigned char> contents, std::int32_t time_stamp = 0,
                   compress_options options = {.adaptive = true});
member packed_display(std::string name, std::span<const unsigned char> text, std::int32_t time_stamp = 0,
                      compress_options options = {.adaptive = true});

struct archive {
    std::string signature = std::string(archive_signature);
    std::optional<std::int32_t> end_offset;  // default: just past the last member
    unsigned char kind = 'P';                // 'C' makes a concatenated archive
    std::vector<member> members;
    bytes trailing;                          // bytes after the last member
    std::optional<std::size_t> truncate_to;  // cut the finished file to this size
};

bytes entry_bytes(const member& m);
bytes build(const archive& a);

// A concatenated archive: its first member, "Tolvane.cat", holds the inner
// archive, stored or compressed; `outer_tail` members follow it, unread.
archive concatenated(std::span<const unsigned char> inner, bool compressed, std::int32_t time_stamp = 0,
                     std::vector<member> outer_tail = {});

}  // namespace tol::writer
