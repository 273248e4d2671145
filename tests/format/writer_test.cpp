// The format's encoders against the test writer's independent bytes, and
// its decoders back; the integrity trailer's both forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/archive.h"
#include "format/integrity_trailer.h"
#include "tests/support/archive_writer.h"
#include "tests/support/integrity_trailer.h"
#include "tests/tolex/independent_crc.h"

namespace tol {
namespace {

using writer::bytes;
using writer::to_bytes;

// Compares both encoders with bytes built separately by the test writer, then decodes the result,
// so a mistake shared by encoder and decoder still shows.
TEST(FormatWriter, HeadersAreTheBytesAReaderTakesBack) {
    for (const bool concatenated : {false, true}) {
        unsigned char header[archive_header_size];
        encode_archive_header(header, 123456, concatenated);
        // The archive gets no members, so the built bytes are the header alone and can be compared
        // whole.
        writer::archive a;
        a.end_offset = 123456;
        a.kind = concatenated ? 'C' : 'P';
        const bytes expected = writer::build(a);
        EXPECT_TRUE(bytes(header, header + archive_header_size) == expected);
        const std::optional<archive_header> back = decode_archive_header(header);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->end_offset, 123456);
        EXPECT_EQ(back->concatenated(), concatenated);
        // This comes last because it spoils the buffer: one flipped bit in byte 3 must make the
        // decoder return nothing.
        header[3] ^= 1;
        EXPECT_FALSE(decode_archive_header(header));
    }

    // An entry header, and the odd one whose 79-byte name line has no line
    // feed: its last byte is read as the line's end and encoded back so.
    struct entry_case {
        std::string name;
        // Serves as both input and expectation: it shapes the written name line and is what
        // well_formed must answer.
        bool line_feed;
    };
    // The last two names both fill the 79-byte line: 78 letters plus a line feed, or 79 letters
    // with none.
    for (const entry_case& c : {entry_case{"A.TXT", true}, entry_case{std::string(78, 'n'), true},
                                entry_case{std::string(79, 'm'), false}}) {
        SCOPED_TRACE(c.name.size());
        writer::member m = writer::stored_file(c.name, to_bytes("data"), -5);
        // Only the header is read back, so the four plain data bytes are never expanded despite
        // this code.
        m.code = 'L';
        m.name_line_feed = c.line_feed;
        const bytes stored = writer::entry_bytes(m);
        memory_input in(stored);
        entry_header entry;
        ASSERT_EQ(read_entry_header(in, entry), entry_status::ok);
        EXPECT_EQ(well_formed(entry), c.line_feed);
        // Sized for the longest name line; a shorter header leaves the tail unset, so only the
        // first size bytes may be compared.
        unsigned char out[entry_header_size(entry_header::max_line)];
        const std::size_t size = encode_entry_header(entry, out);
        const std::size_t header_size = stored.size() - 4;  // the data follows
        // Must stop the test on a mismatch, since the next comparison cuts both buffers by these
        // two sizes.
        ASSERT_EQ(size, header_size);
        EXPECT_TRUE(bytes(out, out + size) == bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(header_size)));
        EXPECT_EQ(entry_header_crc(entry), test::crc32_bitwise(std::string(out, out + size)));
    }
}

TEST(FormatWriter, TrailersOfBothFormsRoundTripAndRefuseEveryDamage) {
    // The empty string checks that a member without data still gets its own checksum entry.
    const std::vector<std::string> contents = {"one", "", std::string(3000, 'x')};
    const std::vector<std::string> headers = {"h1", "h2", "h3"};
    integrity_trailer full;
    full.form = trailer_form::full;
    full.archive_length = 4242;
    integrity_trailer old;
    // This form carries neither header checksums nor an archive length, so decoding must leave
    // both as a new integrity_trailer has them.
    old.form = trailer_form::contents;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        full.contents.push_back(test::crc32_bitwise(contents[i]));
        full.headers.push_back(test::crc32_bitwise(headers[i]));
        old.contents.push_back(test::crc32_bitwise(contents[i]));
    }
    const struct {
        const integrity_trailer& trailer;
        // Built from the raw strings, not from the checksums collected above.
        bytes independent;
    } cases[] = {{full, test::integrity_trailer(contents, headers, 4242)}, {old, test::contents_trailer(contents)}};
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes_out = encode_trailer(c.trailer);
        EXPECT_TRUE(bytes_out == c.independent);
        EXPECT_EQ(bytes_out.size(), trailer_size(c.trailer.form, 3));
        const std::optional<integrity_trailer> back = decode_trailer(bytes_out);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->form, c.trailer.form);
        EXPECT_EQ(back->contents, c.trailer.contents);
        EXPECT_EQ(back->headers, c.trailer.headers);
        EXPECT_EQ(back->archive_length, c.trailer.archive_length);
        // Any one changed byte, and any cut, is refused.
        for (std::size_t i = 0; i < bytes_out.size(); ++i) {
            // A fresh copy each round keeps the damage to a single bit of byte i.
            std::vector<unsigned char> changed = bytes_out;
            changed[i] ^= 0x01;
            EXPECT_FALSE(decode_trailer(changed)) << i;
        }
        EXPECT_FALSE(decode_trailer(std::span(bytes_out).subspan(1)));
        EXPECT_FALSE(decode_trailer(std::span(bytes_out).first(bytes_out.size() - 1)));
    }
}

}  // namespace
}  // namespace tol
