/*
 * Checks how the raw bytes of a name become text that can be printed. name_charset::open gives a
 * converter or nothing, and its convert turns bytes into UTF-8, except for "raw", which keeps
 * them. valid_utf8 puts replacement characters where the input is not UTF-8, and shown_text spells
 * out control characters, so it comes after the conversion. The tests are mostly tables of input
 * and expected output, with hex_bytes naming the failing row.
 */
#include <gtest/gtest.h>

#include <string>

#include "tolvane/charset.h"

namespace tolvane {
namespace {

TEST(name_charset, ConvertsDosCodePagesToUtf8) {
    struct conversion {
        const char* charset;
        std::string bytes;
        std::string utf8;
    };
    // A literal is split after an escape where a hex digit follows: "\x81BER" would read 81BE as
    // one escape, too large for a char.
    const conversion cases[] = {
        {"cp437", "README.TXT", "README.TXT"},
        {"cp437", "\x81" "BER.DOC", "\xC3\xBC" "BER.DOC"},             // u umlaut
        {"cp437", "\xE1", "\xC3\x9F"},                                  // sharp s
        {"cp437", "\xB0\xDB", "\xE2\x96\x91\xE2\x96\x88"},              // box drawing
        {"cp850", "\x9B", "\xC3\xB8"},                                  // o slash, a pound sign in cp437
        {"cp437", "\x9B", "\xC2\xA2"},                                  // cent sign
        {"cp866", "\x80", "\xD0\x90"},                                  // Cyrillic A
        {"raw", "\x81\xFF" "A", "\x81\xFF" "A"},                        // bytes kept
        {"cp437", "", ""},
    };
    for (const conversion& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + hex_bytes(c.bytes));
        const auto charset = name_charset::open(c.charset);
        ASSERT_TRUE(charset.has_value());
        EXPECT_EQ(charset->convert(c.bytes), c.utf8);
    }
}

TEST(name_charset, BytesTheCodePageLacksBecomeReplacementCharacters) {
    // Shift-JIS: 0x81 begins a two-byte character; 0x81 0x20 is no character,
    // and a lead byte at the end is cut short. UTF-8 taken as a code page
    // still gives valid UTF-8.
    struct conversion {
        const char* charset;
        std::string bytes;
        std::string utf8;
    };
    // EF BF BD is U+FFFD, the replacement character. The byte after a bad lead byte is not
    // swallowed: the space after 0x81 and the "(" after 0xC3 both stay.
    const conversion cases[] = {
        {"SHIFT_JIS", "A\x81 B", "A\xEF\xBF\xBD B"},
        {"SHIFT_JIS", "AB\x81", "AB\xEF\xBF\xBD"},
        {"UTF-8", "\xC3(", "\xEF\xBF\xBD("},
        {"UTF-8", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
    };
    for (const conversion& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + hex_bytes(c.bytes));
        const auto charset = name_charset::open(c.charset);
        ASSERT_TRUE(charset.has_value());
        EXPECT_EQ(charset->convert(c.bytes), c.utf8);
    }
}

TEST(name_charset, UnknownCodePageIsRefused) {
    EXPECT_FALSE(name_charset::open("cp99999").has_value());
    EXPECT_FALSE(name_charset::open("").has_value());
}

TEST(name_charset, EveryCp437ByteGivesValidUtf8ThatRoundTripsThroughTheValidator) {
    const auto charset = name_charset::open("cp437");
    ASSERT_TRUE(charset.has_value());
    std::string all;
    // Newline is left out because it ends a name in an archive entry. The other 254 bytes go
    // through as one name.
    for (int b = 1; b < 256; ++b)
        if (b != '\n') all.push_back(static_cast<char>(b));
    const std::string utf8 = charset->convert(all);
    EXPECT_EQ(valid_utf8(utf8), utf8);
    // The check above cannot see this: U+FFFD is itself valid UTF-8 and would pass unchanged.
    EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos) << "cp437 defines every byte";
}

TEST(valid_utf8, ReplacesEachInvalidSequence) {
    struct sequence {
        std::string in, out;
    };
    // In these rows each byte of a bad sequence gets its own replacement: E2 82 at the end gives
    // two, F4 90 80 80 gives four.
    const sequence cases[] = {
        {"plain", "plain"},
        {"\xC3\xBC", "\xC3\xBC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong '/'
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},        // cut short
    };
    for (const sequence& c : cases) {
        SCOPED_TRACE(hex_bytes(c.in));
        EXPECT_EQ(valid_utf8(c.in), c.out);
    }
}

TEST(shown_text, EscapesC0AndC1ControlsAndKeepsEverythingElse) {
    struct escape_case {
        std::string in, out;
    };
    // A C0 control or DEL is shown as ^ and the byte with bit 0x40 flipped: 0x1B gives [, 0x7F
    // gives ?. A C1 control, two bytes in UTF-8, gets M- in front and drops 0x80 first: U+009B
    // becomes 0x1B, so M-^[. The string that begins with a zero byte needs its length given.
    const escape_case cases[] = {
        {"README.TXT", "README.TXT"},
        {"a\x1b[2Jb", "a^[[2Jb"},
        {std::string("\x00\x7f", 2), "^@^?"},
        {"\xC2\x9B" "31m", "M-^[31m"},             // CSI as latin1 gives it
        {"\xC2\x80\xC2\x9F", "M-^@M-^_"},
        {"\xC2\xA0\xC3\xBC", "\xC2\xA0\xC3\xBC"},  // no-break space, u umlaut
        {"\x9B\x81", "\x9B\x81"},                 // raw bytes stay
        {"^[ M-^[", "^[ M-^["},                      // shown twice: the same
        {"end\xC2", "end\xC2"},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(hex_bytes(c.in));
        EXPECT_EQ(shown_text(c.in), c.out);
    }
    // The same byte 0x9B that stays when raw is escaped once latin1 has made it U+009B.
    const auto latin1 = name_charset::open("latin1");
    ASSERT_TRUE(latin1.has_value());
    EXPECT_EQ(shown_text(latin1->convert("A\x9B" "2J\x1b")), "AM-^[2J^[");
}

TEST(hex_bytes, LowerCaseTwoDigitsPerByte) {
    // The length is given because the zero byte would otherwise end the string.
    EXPECT_EQ(hex_bytes(std::string("\x00\x0a\xff" "A", 4)), "000aff41");
    EXPECT_EQ(hex_bytes(""), "");
}

}  // namespace
}  // namespace tolvane
