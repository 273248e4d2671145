#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvane/charset.h"
#include "tolvane/charset_detect.h"

namespace tolvane {
namespace {

// Each part of the rule on its own: letters only, one script, the case of
// the ASCII letters, the order of the code pages, and cp437 when none fits.
TEST(charset_detector, TakesTheFirstCodePageWhoseLettersFitEveryName) {
    struct detection {
        const char* why;
        std::vector<std::string> names;
        const char* chosen;
    };
    const detection cases[] = {
        {"plain ASCII", {"README.TXT", "SUB\\GAME.EXE"}, "cp437"},
        {"no name at all", {}, "cp437"},
        {"a letter in every code page: the first wins", {"\x80" "A.TXT"}, "cp437"},  // C cedilla
        {"box drawing in cp437, A acute in cp850", {"\xB5" "GUA.TXT"}, "cp850"},
        {"A umlaut (Latin) beside Gamma (Greek) in cp437, beside O circumflex in cp850", {"\x8E\xE2.TXT"}, "cp850"},
        {"a small letter beside capitals in the first four; Cyrillic DE in cp866", {"\x84" ".TXT"}, "cp866"},
        {"the same small letter beside small ASCII letters", {"\x84" "pfel.txt"}, "cp437"},
        {"mixed ASCII case decides nothing", {"\x84" "Pfel.Txt"}, "cp437"},
        {"one name rules a code page out for all", {"\x8E" "PFEL.TXT", "\xB5" "GUA.TXT"}, "cp850"},
        {"a byte no code page makes a letter", {"\xB0" ".TXT"}, "cp437"},
        {"S cedilla, dotted I: Turkish", {"\x9E\x98\x9E" "L" "\x98" ".TXT"}, "cp857"},
        {"Russian capitals", {"\x8F\x90\x88\x82\x85\x92" ".TXT"}, "cp866"},
    };
    for (const detection& c : cases) {
        SCOPED_TRACE(c.why);
        charset_detector detector;
        for (const std::string& name : c.names) detector.add(name);
        EXPECT_STREQ(detector.chosen(), c.chosen);
    }
}

}  // namespace
}  // namespace tolvane
