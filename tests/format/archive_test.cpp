/*
 * Pins down how archive headers and entry headers are parsed, how the reading limit is computed
 * and compared, and how member names are matched against a target. Most tests build a byte string
 * with the fixture's helpers, wrap it in an in-memory stream and check both the parsed fields and
 * the position where the stream is left. That position matters because the calls run in sequence
 * on one stream: the archive header first, then for each member its entry header followed by a
 * skip over the stored data. Limit arithmetic, target matching and the damage message are checked
 * on plain values without a stream.
 */
#include "format/archive.h"

#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/param_name.h"
#include "tests/support/archive_writer.h"

namespace tol {
namespace {

using writer::bytes;
using writer::to_bytes;

// Reads the bytes as the archive stream, from memory.
class archive_file_test : public ::testing::Test {
protected:
    // Copies the content before opening it, so callers may pass temporaries. The stream is built
    // on the stored copy, not on the argument, and must not be used after the fixture is gone.
    std::unique_ptr<memory_input> open_bytes(const bytes& content) {
        contents_.push_back(content);
        return std::make_unique<memory_input>(contents_.back(), "archive");
    }

    // Writes the low byte first: 14 becomes 0E 00 00 00. The parameter is unsigned so that tests
    // can give negative fields as bit patterns, such as 0xFFFFFFFE for -2.
    static void append_int32(bytes& out, std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
    }

    // An archive header from its three fields, exactly as given.
    static bytes header_bytes(std::string_view signature, std::uint32_t end_offset, unsigned char kind) {
        // The signature length is not checked here. Nine characters give the usual 14 bytes (9 + 4
        // + 1); any other length would shift the end offset and the kind.
        bytes out = to_bytes(signature);
        append_int32(out, end_offset);
        out.push_back(kind);
        return out;
    }

    // An entry header from its fields, the name line as given (line feed included or not).
    static bytes entry_bytes(std::uint32_t stamp, std::uint32_t length, std::string_view name_line,
                             std::optional<unsigned char> code) {
        bytes out;
        append_int32(out, stamp);
        append_int32(out, length);
        out.insert(out.end(), name_line.begin(), name_line.end());
        // An absent code writes no byte at all, which differs from a code of zero. It lets a test
        // make the reader take the code from whatever comes next.
        if (code) out.push_back(*code);
        return out;
    }

    // A std::list does not relocate its elements on push_back, so references to earlier contents
    // stay valid when one test opens several streams.
    std::list<bytes> contents_;  // what the streams read, kept in place
};

// ---- archive header -------------------------------------------------------

struct signature_case {
    const char* label;
    std::string signature;  // nine bytes
    bool accepted;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// signature, which may hold zero or non-ASCII bytes.
void PrintTo(const signature_case& c, std::ostream* os) { *os << c.label; }

// Combines the fixture's helpers with GetParam(). TestWithParam cannot be the second base, because
// it derives from ::testing::Test itself and would bring that base in twice.
class signature_test : public archive_file_test, public ::testing::WithParamInterface<signature_case> {};

// The expected result depends on the first eight bytes alone. On success the stream must stand
// just behind the header, at 9 + 4 + 1 = 14.
TEST_P(signature_test, FirstEightBytesDecide) {
    const signature_case& c = GetParam();
    // Guards the table: a signature of another length would move the fields behind it, and the
    // case would no longer test the comparison.
    ASSERT_EQ(c.signature.size(), 9u);
    auto archive = open_bytes(header_bytes(c.signature, 14, 'P'));
    const std::optional<archive_header> header = read_archive_header(*archive, 0);
    EXPECT_EQ(header.has_value(), c.accepted) << c.label;
    if (header) {
        EXPECT_EQ(header->end_offset, 14);
        EXPECT_EQ(archive->tell(), 14);
    }
}

// The accepted cases share "Tolvane1" and vary only the ninth byte; the rejected ones change
// something within the first eight. The zero-byte case needs its explicit length of 9, since a
// string built from the bare literal would end before the zero. Labels become test name suffixes,
// so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Signatures, signature_test,
    ::testing::Values(signature_case{"exact", "Tolvane10", true},
                      signature_case{"ninth_byte_9", "Tolvane19", true},
                      signature_case{"ninth_byte_letter", "Tolvane1x", true},
                      signature_case{"ninth_byte_zero", std::string("Tolvane1\0", 9), true},
                      signature_case{"ninth_byte_high", "Tolvane1\xff", true},
                      signature_case{"ninth_byte_line_feed", "Tolvane1\n", true},
                      signature_case{"lower_case_first", "tolvane10", false},
                      signature_case{"upper_case_all", "TOLVANE10", false},
                      signature_case{"upper_case_inner", "TolVane10", false},
                      signature_case{"version_2", "Tolvane20", false},
                      signature_case{"version_0", "Tolvane00", false},
                      signature_case{"last_letter", "Tolvanf10", false},
                      signature_case{"first_letter", "Xolvane10", false},
                      signature_case{"space_for_digit", "Tolvane 0", false},
                      signature_case{"zero_bytes", std::string(9, '\0'), false}),
    [](const ::testing::TestParamInfo<signature_case>& param) { return std::string(param.param.label); });

TEST_F(archive_file_test, FilesShorterThanTheHeaderAreNotArchives) {
    const bytes full = header_bytes("Tolvane10", 14, 'P');
    ASSERT_EQ(full.size(), 14u);
    // Fewer than 8 bytes fail the comparison; 8 to 13 bytes match it but
    // leave the end offset or the kind unread.
    for (std::size_t size = 0; size < 14; ++size) {
        auto archive = open_bytes(bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_FALSE(read_archive_header(*archive, 0).has_value()) << "size " << size;
    }
    // The same bytes in full are accepted, so the failures above come from the missing bytes and
    // not from the contents.
    auto archive = open_bytes(full);
    EXPECT_TRUE(read_archive_header(*archive, 0).has_value());
}

// Uses a signature that would fail the comparison, so the final success proves that the check was
// skipped. Skipping it must not relax the length requirement: 0 to 13 bytes still give no header.
TEST_F(archive_file_test, ShortFilesAreRejectedWithoutTheSignatureComparisonToo) {
    // The inner archive's header is not compared, but it must still be whole.
    const bytes full = header_bytes("XXXXXXXXX", 30, 'C');
    for (std::size_t size = 0; size < 14; ++size) {
        auto archive = open_bytes(bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_FALSE(read_archive_header(*archive, 0, signature_check::skip).has_value()) << "size " << size;
    }
    auto archive = open_bytes(full);
    const auto header = read_archive_header(*archive, 0, signature_check::skip);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->end_offset, 30);
    // The kind is read; the caller decides to ignore it.
    EXPECT_EQ(header->kind, 'C');
}

// The kind is not validated: an unknown value still yields a header, and of the values tried only
// 'C' reports a concatenated archive. The value 0xC3 is 'C' (0x43) with the top bit set, so it
// would expose a comparison that ignores that bit; 'c' would expose one that folds case.
TEST_F(archive_file_test, ArchiveKinds) {
    struct kind_case {
        unsigned char kind;
        bool concatenated;
    };
    for (const kind_case c : {kind_case{'C', true}, kind_case{'c', false}, kind_case{'N', false},
                              kind_case{0, false}, kind_case{'P', false}, kind_case{0xC3, false}}) {
        auto archive = open_bytes(header_bytes("Tolvane10", 14, c.kind));
        const auto header = read_archive_header(*archive, 0);
        // Brace conversion to int makes the failure message show a number instead of a raw
        // character.
        ASSERT_TRUE(header.has_value()) << int{c.kind};
        EXPECT_EQ(header->kind, c.kind);
        EXPECT_EQ(header->concatenated(), c.concatenated) << int{c.kind};
    }
}

// 0x12345678 is stored as 78 56 34 12, so a wrong byte order cannot go unnoticed. Negative offsets
// and offsets far beyond this 14-byte file are returned as stored; the header reader does not
// reject them.
TEST_F(archive_file_test, EndOffsetIsSignedLittleEndian) {
    struct offset_case {
        std::uint32_t stored;
        std::int32_t read;
    };
    for (const offset_case c : {offset_case{0x12345678u, 0x12345678}, offset_case{0x0000000Eu, 14},
                                offset_case{0xFFFFFFFFu, -1}, offset_case{0x80000000u, INT32_MIN},
                                offset_case{0x7FFFFFFFu, INT32_MAX}, offset_case{0x00000100u, 256}}) {
        auto archive = open_bytes(header_bytes("Tolvane10", c.stored, 'P'));
        const auto header = read_archive_header(*archive, 0);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->end_offset, c.read) << std::hex << c.stored;
    }
}

TEST_F(archive_file_test, HeaderIsReadAtTheArchiveBase) {
    // A stub in front of the archive, itself beginning with a signature that
    // must not be taken for the archive's.
    bytes file = header_bytes("Tolvane10", 999, 'C');
    // Pads the stub so that the real header starts at exactly 1000 and ends at 1014. The two
    // headers differ in end offset and kind, so reading the wrong one would fail the checks below.
    file.resize(1000, 'x');
    const bytes header = header_bytes("Tolvane10", 40, 'P');
    file.insert(file.end(), header.begin(), header.end());
    auto archive = open_bytes(file);
    // Leaves the stream at an unrelated position, to show that the reader seeks to the base itself
    // and does not continue from where the stream stands.
    archive->seek(3);
    const auto read = read_archive_header(*archive, 1000);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->end_offset, 40);
    EXPECT_FALSE(read->concatenated());
    EXPECT_EQ(archive->tell(), 1014);

    // At a base where the stub's bytes lie, the signature does not match.
    EXPECT_FALSE(read_archive_header(*archive, 1).has_value());
    // And a base past the end of the file holds no archive.
    EXPECT_FALSE(read_archive_header(*archive, 5000).has_value());
}

// ---- entry header ---------------------------------------------------------

TEST_F(archive_file_test, EntryHeaderFields) {
    // The header takes 4 + 4 + 11 + 1 = 20 bytes, and the file ends there although the stored
    // length says 5. Reading the header therefore must not depend on the data being present.
    const bytes file = entry_bytes(0x2B94A4C3u, 5, "README.TXT\n", 'L');
    auto archive = open_bytes(file);
    entry_header entry;
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.time_stamp, 0x2B94A4C3);
    EXPECT_EQ(entry.stored_length, 5);
    EXPECT_EQ(entry.raw_name(), "README.TXT");
    EXPECT_STREQ(entry.c_name(), "README.TXT");
    EXPECT_EQ(entry.code, 'L');
    // The stream is left at the first byte of the member data.
    EXPECT_EQ(archive->tell(), static_cast<std::int64_t>(file.size()));
}

// A negative time stamp is a valid value, unlike a negative stored length, which makes the entry
// damaged.
TEST_F(archive_file_test, NegativeTimeStampIsKept) {
    auto archive = open_bytes(entry_bytes(0xFFFFFFFEu, 0, "a\n", 'N'));
    entry_header entry;
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.time_stamp, -2);
}

// The longest name that survives: 78 characters and the line feed fill the 79-byte line exactly,
// so the code is still found in its place.
TEST_F(archive_file_test, NameOf78CharactersIsReadWhole) {
    const std::string name(78, 'n');
    const bytes file = entry_bytes(1, 3, name + "\n", 'N');
    auto archive = open_bytes(file);
    entry_header entry;
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.raw_name(), name);
    EXPECT_EQ(entry.code, 'N');
    EXPECT_EQ(archive->tell(), 8 + 78 + 1 + 1);
}

TEST_F(archive_file_test, NameOf79CharactersIsMisread) {
    // The line stops after 79 bytes: the 79th character is dropped and the
    // line feed becomes the entry code; the real code starts the data.
    std::string name(78, 'm');
    name += 'Z';
    bytes file = entry_bytes(1, 3, name + "\n", 'L');
    file.insert(file.end(), {'a', 'b', 'c'});
    auto archive = open_bytes(file);
    entry_header entry;
    // The misreading is not detected: the status is ok, and the caller gets a shortened name and a
    // wrong code.
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.raw_name(), std::string(78, 'm'));
    EXPECT_EQ(entry.code, '\n');
    // This is position 88, one byte before the real data at 89, because the stored code has not
    // been consumed yet.
    EXPECT_EQ(archive->tell(), 8 + 79 + 1);
    EXPECT_EQ(archive->get(), 'L');
}

TEST_F(archive_file_test, NameLineWithoutLineFeedWithin79Bytes) {
    // 100 name bytes: 78 kept, one dropped, the 80th byte is the code.
    std::string line;
    for (int i = 0; i < 100; ++i) line += static_cast<char>('A' + i % 26);
    auto archive = open_bytes(entry_bytes(1, 0, line, std::nullopt));
    entry_header entry;
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.raw_name(), line.substr(0, 78));
    // The line holds indexes 0 to 78 and its last byte, line[78], is dropped, so line[79] becomes
    // the code: 79 % 26 is 1, which gives 'B'. The other 20 name bytes are left in the stream as
    // data.
    EXPECT_EQ(entry.code, static_cast<unsigned char>(line[79]));
    EXPECT_EQ(archive->tell(), 8 + 80);
}

// An empty name is valid as long as its line feed exists. Having no name line at all counts as
// damage, as the truncation test shows at size 8.
TEST_F(archive_file_test, LineFeedAloneGivesAnEmptyName) {
    auto archive = open_bytes(entry_bytes(1, 0, "\n", 'd'));
    entry_header entry;
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.raw_name(), "");
    EXPECT_STREQ(entry.c_name(), "");
    EXPECT_EQ(entry.code, 'd');
}

TEST_F(archive_file_test, OnlyTheLastByteOfTheLineIsRemoved) {
    // A carriage return before the line feed stays in the name, as do bytes
    // of every other value.
    auto archive = open_bytes(entry_bytes(1, 0, "crlf\r\n", 'N'));
    entry_header entry;
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.raw_name(), "crlf\r");

    // The explicit length of 5 keeps the embedded zero in the literal. raw_name() must return all
    // four bytes before the line feed, while c_name(), read as a C string, ends at the zero.
    archive = open_bytes(entry_bytes(1, 0, std::string("a\0b\xff\n", 5), 'N'));
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.raw_name(), std::string("a\0b\xff", 4));
    EXPECT_STREQ(entry.c_name(), "a");
}

TEST_F(archive_file_test, NoFieldIsLeftOverFromThePreviousEntry) {
    // A long name followed by a short one: no tail of the first may remain.
    bytes file = entry_bytes(1, 0, "a-rather-long-member-name.txt\n", 'L');
    const bytes second = entry_bytes(2, 0, "b\n", 'N');
    file.insert(file.end(), second.begin(), second.end());
    auto archive = open_bytes(file);
    // One object is reused for both reads on purpose; a fresh one per entry would hide leftovers
    // from the first name.
    entry_header entry;
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    // Keeps the normal order of calls. The stored length is 0, so the stream is already at the
    // second entry and stays there.
    skip_member_data(*archive, entry);
    ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.raw_name(), "b");
    EXPECT_STREQ(entry.c_name(), "b");
    EXPECT_EQ(entry.time_stamp, 2);
    EXPECT_EQ(entry.code, 'N');
}

// Cuts a complete 14-byte header at each possible length. Size 0 is included: a stream with
// nothing left gives damaged, not a separate end result.
TEST_F(archive_file_test, TruncationInEveryFieldIsDamage) {
    const bytes full = entry_bytes(7, 0, "name\n", 'N');
    ASSERT_EQ(full.size(), 14u);
    // 0-3: inside the time stamp; 4-7: inside the stored length; 8: no name
    // line; 9-12: the name without its line feed and code; 13: no code.
    for (std::size_t size = 0; size < full.size(); ++size) {
        auto archive = open_bytes(bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
        entry_header entry;
        EXPECT_EQ(read_entry_header(*archive, entry), entry_status::damaged) << "size " << size;
    }
    auto archive = open_bytes(full);
    entry_header entry;
    EXPECT_EQ(read_entry_header(*archive, entry), entry_status::ok);
}

// The two bit patterns read as -1 and INT32_MIN, the ends of the negative range. The largest
// positive length is accepted although no data follows, so the header reader does not compare the
// length with the file size.
TEST_F(archive_file_test, NegativeStoredLengthIsDamage) {
    for (const std::uint32_t length : {0xFFFFFFFFu, 0x80000000u}) {
        auto archive = open_bytes(entry_bytes(1, length, "x\n", 'N'));
        entry_header entry;
        EXPECT_EQ(read_entry_header(*archive, entry), entry_status::damaged) << std::hex << length;
    }
    auto archive = open_bytes(entry_bytes(1, 0x7FFFFFFFu, "x\n", 'N'));
    entry_header entry;
    EXPECT_EQ(read_entry_header(*archive, entry), entry_status::ok);
    EXPECT_EQ(entry.stored_length, INT32_MAX);
}

TEST_F(archive_file_test, SkipMovesForwardByTheStoredLength) {
    // Entries of lengths 0, 1 and 5000 (crossing the 4096-byte buffer).
    std::vector<writer::member> members;
    for (const std::size_t length : {0u, 1u, 5000u}) {
        writer::member m = writer::stored_file("m" + std::to_string(length), bytes(length, 'q'));
        members.push_back(m);
    }
    // Gives the 5000-byte member a successor, so that a wrong skip over it also shows up as a
    // misread header.
    members.push_back(writer::stored_file("last", to_bytes("z")));
    auto archive = open_bytes(writer::build(test::archive_of(members)));
    ASSERT_TRUE(read_archive_header(*archive, 0).has_value());
    for (const writer::member& m : members) {
        entry_header entry;
        // Taken before the header is read, because the expected distance covers the whole entry.
        // For "m5000" that is 8 + 6 + 1 + 5000 = 5015 bytes.
        const std::int64_t start = archive->tell();
        ASSERT_EQ(read_entry_header(*archive, entry), entry_status::ok);
        EXPECT_EQ(entry.raw_name(), m.name);
        EXPECT_EQ(entry.stored_length, static_cast<std::int32_t>(m.data.size()));
        skip_member_data(*archive, entry);
        // The qualification is needed: inside the fixture, plain entry_bytes finds the helper that
        // builds only a header from separate fields.
        EXPECT_EQ(archive->tell(), start + static_cast<std::int64_t>(writer::entry_bytes(m).size()));
    }
}

TEST_F(archive_file_test, SkipNeverMovesBackwards) {
    auto archive = open_bytes(bytes(100, 'x'));
    archive->seek(50);
    entry_header entry;
    // Set by hand, since read_entry_header rejects negative lengths. Applied as it stands, it
    // would move the stream from 50 back to 30.
    entry.stored_length = -20;
    skip_member_data(*archive, entry);
    EXPECT_EQ(archive->tell(), 50);
}

// ---- reading limit --------------------------------------------------------

TEST(reading_limit, IsBasePlusEndOffsetIn32Bits) {
    // Negative end offsets are added as they are. Sums beyond the 32-bit range wrap: 0x7FFFFFF0 +
    // 0x20 gives 0x80000010, a negative limit, and 1 + INT32_MAX gives INT32_MIN. Signed overflow
    // is undefined in C++, so the sum must not be formed by a plain int32 addition.
    EXPECT_EQ(reading_limit(0, 14), 14);
    EXPECT_EQ(reading_limit(0, 0), 0);
    EXPECT_EQ(reading_limit(0, -5), -5);
    EXPECT_EQ(reading_limit(1000, 14), 1014);
    EXPECT_EQ(reading_limit(1000, -1000), 0);
    EXPECT_EQ(reading_limit(0x7FFFFFF0, 0x20), static_cast<std::int32_t>(0x80000010u));
    EXPECT_EQ(reading_limit(1, INT32_MAX), INT32_MIN);
}

// The comparison is strict: position 14 is before 15 but not before 14. Negative limits must
// compare as signed, otherwise -1 would act as a huge limit and reading would go on.
TEST_F(archive_file_test, BeforeLimitIsASignedComparisonOfThePosition) {
    auto archive = open_bytes(header_bytes("Tolvane10", 14, 'P'));
    ASSERT_TRUE(read_archive_header(*archive, 0).has_value());
    ASSERT_EQ(archive->tell(), 14);
    struct limit_case {
        std::int32_t limit;
        bool before;
    };
    // At 14: an end offset of 14 or less means no members at all.
    for (const limit_case c : {limit_case{15, true}, limit_case{INT32_MAX, true}, limit_case{14, false},
                               limit_case{13, false}, limit_case{0, false}, limit_case{-1, false},
                               limit_case{INT32_MIN, false}})
        EXPECT_EQ(before_limit(*archive, c.limit), c.before) << "limit " << c.limit;
}

TEST_F(archive_file_test, PositionsFrom2GiBOnAreNegative) {
    // Seeking past the end is allowed; the position 2^31 reads as INT32_MIN
    // and so lies below every limit but INT32_MIN itself.
    auto archive = open_bytes(bytes(20, 'x'));
    // The shift is done in 64 bits because 2^31 does not fit a 32-bit int.
    ASSERT_TRUE(archive->seek(std::int64_t{1} << 31));
    EXPECT_TRUE(before_limit(*archive, 14));
    EXPECT_TRUE(before_limit(*archive, -1));
    EXPECT_FALSE(before_limit(*archive, INT32_MIN));
    // One byte earlier the position is INT32_MAX, still positive, and so it is not before any
    // limit. The sign changes exactly between these two seeks.
    ASSERT_TRUE(archive->seek((std::int64_t{1} << 31) - 1));
    EXPECT_FALSE(before_limit(*archive, INT32_MAX));
    EXPECT_FALSE(before_limit(*archive, 14));
}

// ---- target ---------------------------------------------------------------

struct target_case {
    std::string name;
    std::string target;
    bool matches;
};

// Printable in test names: bytes outside the visible ASCII range as \xNN.
std::string escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xE4 is negative, and shifting it would give a
        // negative index into hex. As unsigned it gives digits 14 and 4, so the output is \xE4.
        const auto c = static_cast<unsigned char>(ch);
        // The space (0x20) and DEL (0x7F) are both excluded and come out as \x20 and \x7F.
        if (c > 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Prints name and target separated by a slash, for example README.TXT/read. An empty target leaves
// nothing after the slash.
void PrintTo(const target_case& c, std::ostream* os) { *os << escaped(c.name) << '/' << escaped(c.target); }

// Needs no stream, so it takes the plain parameterized base instead of the archive fixture.
class target_test : public ::testing::TestWithParam<target_case> {};

// The name comes first and the target second, and the order matters: the target must be a prefix
// of the name. "README.TXT" matches "read", but "REA" does not, being shorter than the target. An
// empty target matches every name, even an empty one.
TEST_P(target_test, PrefixWithAsciiLettersFolded) {
    const target_case& c = GetParam();
    EXPECT_EQ(name_matches_target(c.name, c.target), c.matches) << '"' << c.name << "\" / \"" << c.target << '"';
}

// Pairs such as '[' (0x5B) and '{' (0x7B) catch folding that flips bit 0x20 without checking for a
// letter. 0xE4 and 0xC4 differ by the same bit and are one letter in two cases in Latin-1, so they
// catch folding that follows a locale. In "\xe4rger" against "\xe4R" the first byte must match
// exactly while the 'r' is still folded.
INSTANTIATE_TEST_SUITE_P(
    Targets, target_test,
    ::testing::Values(
        target_case{"README.TXT", "read", true}, target_case{"readme.doc", "read", true},
        target_case{"REA", "read", false}, target_case{"ReAdMe", "rEaD", true},
        target_case{"README", "README", true}, target_case{"README", "README.", false},
        target_case{"xread", "read", false}, target_case{"rEAd", "READ", true},
        target_case{"anything", "", true}, target_case{"", "", true}, target_case{"", "a", false},
        target_case{"az", "AZ", true}, target_case{"AZ", "az", true},
        // Bytes that differ by 0x20 but are not letters stay distinct.
        target_case{"[x]", "{x}", false}, target_case{"{x}", "[x]", false}, target_case{"@", "`", false},
        target_case{"^", "~", false}, target_case{"_", "\x7f", false}, target_case{"1", "\x11", false},
        target_case{"A", "\x01", false}, target_case{"a", "\x41", true},
        // Bytes from 0x80 on are compared exactly, whatever a locale says.
        target_case{"\xe4rger", "\xc4rger", false}, target_case{"\xc4rger", "\xe4rger", false},
        target_case{"\xe4rger", "\xe4R", true}, target_case{"\xff", "\xdf", false},
        target_case{"\x81", "\x81", true}, target_case{"\xe1", "\xc1", false}),
    [](const ::testing::TestParamInfo<target_case>& param) {
        // GoogleTest allows only ASCII letters, digits and underscores in these names and requires
        // them to be unique. The texts here contain dots, brackets and high bytes, so they pass
        // through param_name together with the index and are not used directly like the signature
        // labels.
        return test::param_name(param.index, param.param.name + " " + param.param.target);
    });

// ---- damage message -------------------------------------------------------

TEST(damaged_archive_message, NamesTheArchive) {
    // The path appears unchanged, directory included, and the line feed is part of the returned
    // text.
    EXPECT_EQ(damaged_archive_message("x/a.tl"), "Archive x/a.tl is damaged\n");
}

}  // namespace
}  // namespace tol
