/*
 * Checks the archive builder against bytes written out by hand. One 29-byte archive serves as the
 * base: it is compared whole, then rebuilt with one thing changed at a time and compared with a
 * copy patched at the matching offsets. Compressed members are checked by expanding them with the
 * reference expander, so the encoder is not judged by its own output alone.
 */
#include "tests/support/archive_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/reference_expander.h"

namespace tol::writer {
namespace {

// Decodes with a new table on each call, so no entry from an earlier stream can affect the result.
// A decoding failure is reported but does not stop the test; whatever was written until then is
// still returned.
bytes expand(const bytes& stream) {
    reference::string_table table;
    const reference::expansion e = reference::expand(stream, table);
    EXPECT_EQ(e.failure, "");
    return e.output;
}

// "AB" stored, three bytes "xyz", stamp 0x01020304: 14 + 8 + 2 + 1 + 1 + 3 = 29 bytes.
archive small_archive() {
    archive a;
    // The four bytes of the stamp all differ, so a wrong byte order would show in the comparison.
    a.members.push_back(stored_file("AB", to_bytes("xyz"), 0x01020304));
    return a;
}

// The tests below patch this by index: end offset at 9 to 12, kind at 13, stamp at 14, stored
// length at 18 to 21, name at 22, line feed at 24, entry code at 25, data at 26. A change to the
// layout or the name's length shifts those indexes.
const bytes small_archive_bytes = {
    'T', 'o', 'l', 'v', 'a', 'n', 'e', '1', '0',  // signature
    0x1D, 0x00, 0x00, 0x00,                       // end offset 29
    'P',                                          // plain
    0x04, 0x03, 0x02, 0x01,                       // time stamp
    0x03, 0x00, 0x00, 0x00,                       // stored length
    'A', 'B', '\n',                               // name line
    'N',                                          // entry code
    'x', 'y', 'z',                                // member data
};

TEST(archive_writer, LayoutOfASmallArchive) { EXPECT_EQ(build(small_archive()), small_archive_bytes); }

// With no members the end offset is the bare header: 9 signature bytes, 4 offset bytes and 1 kind
// byte make 14.
TEST(archive_writer, EndOffsetIsHeaderPlusEntries) {
    archive a;
    EXPECT_EQ(build(a), (bytes{'T', 'o', 'l', 'v', 'a', 'n', 'e', '1', '0', 14, 0, 0, 0, 'P'}));
    std::size_t entries = 0;
    for (int i = 0; i < 5; ++i) {
        // Each entry takes 17 bytes plus its data, so the five add up to 85 + 1000 = 1085 and the
        // end offset is 1099, or 0x044B. That needs a second byte, which the small archive's
        // offset of 29 does not.
        a.members.push_back(stored_file("member" + std::to_string(i), bytes(static_cast<std::size_t>(i * 100), 'q')));
        entries += entry_bytes(a.members.back()).size();
    }
    const bytes out = build(a);
    ASSERT_EQ(out.size(), 14 + entries);
    EXPECT_EQ(out[9] | out[10] << 8 | out[11] << 16 | out[12] << 24, static_cast<int>(14 + entries));
}

// A negative stamp is written in two's complement, low byte first. Without the line feed, the
// entry code follows the last name byte directly.
TEST(archive_writer, EntryBytes) {
    member m = stored_file("name", to_bytes("data"), -2);
    EXPECT_EQ(entry_bytes(m), (bytes{0xFE, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 'n', 'a', 'm', 'e', '\n', 'N', 'd', 'a', 't',
                                     'a'}));
    m.name_line_feed = false;
    EXPECT_EQ(entry_bytes(m), (bytes{0xFE, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 'n', 'a', 'm', 'e', 'N', 'd', 'a', 't', 'a'}));
}

TEST(archive_writer, Overrides) {
    // Builds from a new small archive each time, so no change carries over into the next check.
    const auto with = [](auto change) {
        archive a = small_archive();
        change(a);
        return build(a);
    };
    // The counterpart on raw bytes: patches a copy and leaves the shared constant as it is.
    const auto expected = [](auto change) {
        bytes b = small_archive_bytes;
        change(b);
        return b;
    };

    // A stored length that disagrees with the data; the end offset still
    // counts the bytes actually written.
    EXPECT_EQ(with([](archive& a) { a.members[0].stored_length = 0x12345678; }),
              expected([](bytes& b) { b[18] = 0x78, b[19] = 0x56, b[20] = 0x34, b[21] = 0x12; }));
    // A set value of -1 is written as it stands, not taken to mean "use the default".
    EXPECT_EQ(with([](archive& a) { a.members[0].stored_length = -1; }),
              expected([](bytes& b) { b[18] = b[19] = b[20] = b[21] = 0xFF; }));
    // Sets all four offset bytes, since -2 is FE FF FF FF in the file.
    EXPECT_EQ(with([](archive& a) { a.end_offset = -2; }),
              expected([](bytes& b) { b[9] = 0xFE, b[10] = b[11] = b[12] = 0xFF; }));
    // An end offset of 14 points at the first entry, yet the entry is still written. Patching the
    // low byte is enough because the other three are already zero.
    EXPECT_EQ(with([](archive& a) { a.end_offset = 14; }),
              expected([](bytes& b) { b[9] = 14; }));
    // The replacement is also nine characters long, so every later offset and the end offset stay
    // the same.
    EXPECT_EQ(with([](archive& a) { a.signature = "tolvane19"; }),
              expected([](bytes& b) { b[0] = 't', b[8] = '9'; }));
    // The kind byte alone changes; build does not lay out the members differently for it.
    EXPECT_EQ(with([](archive& a) { a.kind = 'C'; }), expected([](bytes& b) { b[13] = 'C'; }));
    EXPECT_EQ(with([](archive& a) { a.kind = 0; }), expected([](bytes& b) { b[13] = 0; }));
    EXPECT_EQ(with([](archive& a) { a.members[0].code = 'X'; }), expected([](bytes& b) { b[25] = 'X'; }));
    // Name bytes go in raw, a zero byte included, and count toward the end offset.
    EXPECT_EQ(with([](archive& a) { a.members[0].name = std::string("A\0C", 3); }),
              expected([](bytes& b) { b[9] = 30, b[23] = 0, b.insert(b.begin() + 24, 'C'); }));
    // Trailing bytes come after the last member and are not counted.
    EXPECT_EQ(with([](archive& a) { a.trailing = {1, 2, 3}; }),
              expected([](bytes& b) { b.insert(b.end(), {1, 2, 3}); }));
    // A name line without its line feed, counted one byte shorter.
    EXPECT_EQ(with([](archive& a) { a.members[0].name_line_feed = false; }),
              expected([](bytes& b) { b[9] = 28, b.erase(b.begin() + 24); }));
    // Truncation cuts the finished file, trailing bytes included; a size
    // beyond the end changes nothing.
    EXPECT_EQ(with([](archive& a) { a.truncate_to = 10; }), expected([](bytes& b) { b.resize(10); }));
    // Zero is a real size here, distinct from leaving truncate_to unset, and yields an empty file.
    EXPECT_EQ(with([](archive& a) { a.truncate_to = 0; }), bytes{});
    EXPECT_EQ(with([](archive& a) { a.truncate_to = 1000; }), small_archive_bytes);
    // The file is 31 bytes with its trailing pair, so cutting at 30 keeps one of the two nines.
    // The end offset still says 29.
    EXPECT_EQ(with([](archive& a) {
                  a.trailing = {9, 9};
                  a.truncate_to = 30;
              }),
              expected([](bytes& b) { b.push_back(9); }));
}

// Pins the entry code each function gives, with the stamp and the fields that must stay at their
// defaults. Compressed data must expand to the original text.
TEST(archive_writer, MemberKinds) {
    const bytes text = to_bytes("hello hello hello hello\n");
    const member sf = stored_file("s", text, 5);
    EXPECT_EQ(sf.code, 'N');
    EXPECT_EQ(sf.data, text);
    EXPECT_EQ(sf.time_stamp, 5);
    EXPECT_FALSE(sf.stored_length.has_value());
    EXPECT_TRUE(sf.name_line_feed);

    const member sd = stored_display("d", text);
    EXPECT_EQ(sd.code, 'd');
    EXPECT_EQ(sd.data, text);

    const member cf = compressed_file("c", text, 7);
    EXPECT_EQ(cf.code, 'L');
    EXPECT_EQ(cf.time_stamp, 7);
    EXPECT_EQ(cf.data, lzw_compress(text));
    EXPECT_EQ(expand(cf.data), text);

    const member cd = compressed_display("D", text);
    EXPECT_EQ(cd.code, 'D');
    EXPECT_EQ(expand(cd.data), text);

    // No code stream for nothing: empty members are stored.
    EXPECT_EQ(compressed_file("e", {}).code, 'N');
    // The code and the data are checked separately: a stored code with leftover stream bytes would
    // be just as wrong.
    EXPECT_TRUE(compressed_file("e", {}).data.empty());
    EXPECT_EQ(compressed_display("e", {}).code, 'd');
    EXPECT_TRUE(compressed_display("e", {}).data.empty());
}

// The input must be long and varied enough for clear_when_full to change the stream; otherwise
// both settings would give equal bytes and a dropped option would go unnoticed.
TEST(archive_writer, CompressedFilePassesItsOptions) {
    bytes data;
    std::uint32_t x = 3;
    for (int i = 0; i < 100000; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte of the generator's state, giving letters 'a' to 'j' that are the same
        // on every run.
        data.push_back(static_cast<unsigned char>('a' + (x >> 24) % 10));
    }
    const member with_clear = compressed_file("c", data, 0, {.clear_when_full = true});
    EXPECT_EQ(with_clear.data, lzw_compress(data, {.clear_when_full = true}));
    // Proves that the option made a difference, which gives the equality above its meaning.
    EXPECT_NE(with_clear.data, lzw_compress(data));
    EXPECT_EQ(expand(with_clear.data), data);
}

// The inner archive must come back byte for byte whether stored or compressed, with the tail
// member after it.
TEST(archive_writer, ConcatenatedPutsTheInnerArchiveFirst) {
    const bytes inner = build(small_archive());
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        const archive a = concatenated(inner, compressed, 99, {stored_file("tail", to_bytes("t"))});
        EXPECT_EQ(a.kind, 'C');
        EXPECT_EQ(a.signature, "Tolvane10");
        // Stops here on a wrong count, since members[1] is read further down.
        ASSERT_EQ(a.members.size(), 2u);
        EXPECT_EQ(a.members[0].name, "Tolvane.cat");
        EXPECT_EQ(a.members[0].time_stamp, 99);
        EXPECT_EQ(a.members[0].code, compressed ? 'L' : 'N');
        EXPECT_EQ(compressed ? expand(a.members[0].data) : a.members[0].data, inner);
        EXPECT_EQ(a.members[1].name, "tail");

        const bytes out = build(a);
        EXPECT_EQ(out[13], 'C');
        // The first entry's name line follows the header directly.
        const std::string first_name(out.begin() + 22, out.begin() + 34);
        // The name starts at 14 + 8 = 22, past the header, stamp and stored length, and its 11
        // characters plus line feed end at 34.
        EXPECT_EQ(first_name, "Tolvane.cat\n");
    }
}

TEST(archive_writer, ToBytesKeepsEveryByte) {
    // The explicit length of 4 carries the view past the zero byte, where a plain literal would
    // end. The 0xFF must survive the conversion from char, which may be signed.
    EXPECT_EQ(to_bytes(std::string_view("a\0\xff\n", 4)), (bytes{'a', 0, 0xFF, '\n'}));
    EXPECT_TRUE(to_bytes("").empty());
}

}  // namespace
}  // namespace tol::writer
