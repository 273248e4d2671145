/*
 * Checks the parser that turns the words after the program's name into settings or one error
 * message. words() splits a test line, parse_command_line() takes the result, and its outcome is
 * read from `error`, empty on success, and `values`. parse_offset() and parse_size() are also
 * tested on their own, since they set the limits for the numbers that --offset and --max-output
 * accept. The error texts are compared whole, so a change of wording in the parser has to be made
 * here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvane/command_line.h"

namespace tolvane {
namespace {

// Splits at spaces without any quoting. Runs of spaces make no empty words, so an empty value can
// be written only after an equals sign, as in "--charset=". An empty line gives no words at all.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    for (const char c : line) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // The last word has no space after it to push it.
    if (!word.empty()) out.push_back(word);
    return out;
}

TEST(command_line, TakesEveryOptionOfEachCommand) {
    // For extract the first operand is the archive and the later ones are patterns. After "--" a
    // word that starts with a dash is an operand too, so --odd ends up among the patterns.
    const parsed_command_line p = parse_command_line(words(
        "extract -C out --overwrite=rename --charset cp850 --lowercase --no-times --salvage --max-output=2M --offset=0x400 a.tol *.TXT -- --odd"));
    ASSERT_EQ(p.error, "");
    const settings& s = p.values;
    EXPECT_EQ(s.what, command::extract);
    EXPECT_EQ(s.directory, "out");
    EXPECT_EQ(s.overwrite, overwrite_policy::rename);
    EXPECT_EQ(s.charset, "cp850");
    EXPECT_TRUE(s.lowercase);
    EXPECT_FALSE(s.times);
    EXPECT_TRUE(s.salvage);
    EXPECT_FALSE(s.to_stdout);
    // 2M is 2 * 1024 * 1024, or 2097152 bytes.
    EXPECT_EQ(s.max_output, 2u << 20);
    EXPECT_EQ(s.offset, 1024);
    EXPECT_EQ(s.files, (std::vector<std::string>{"a.tol"}));
    EXPECT_EQ(s.patterns, (std::vector<std::string>{"*.TXT", "--odd"}));

    // For list all operands are files, unlike extract. Options may follow an operand, as --json
    // does here, until "--" makes -b.tol a file.
    const parsed_command_line l = parse_command_line(words("list a.tol --json -- -b.tol c.tol"));
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.values.what, command::list);
    EXPECT_TRUE(l.values.json);
    EXPECT_EQ(l.values.charset, "cp437");
    EXPECT_FALSE(l.values.offset.has_value());
    EXPECT_EQ(l.values.files, (std::vector<std::string>{"a.tol", "-b.tol", "c.tol"}));

    // A short option takes its value attached, as here, or as the next word, as in the first line
    // above.
    const parsed_command_line c = parse_command_line(words("extract -Cdir --directory=other a.tol"));
    EXPECT_EQ(c.values.directory, "other") << "the last one counts";

    // The three ways to give a pattern, which add up in the order given instead of replacing one
    // another as -C does.
    const parsed_command_line v = parse_command_line(words("list -v --sizes -m *.TXT --match=A* -mB? - b.tol"));
    ASSERT_EQ(v.error, "");
    EXPECT_TRUE(v.values.verbose);
    EXPECT_TRUE(v.values.sizes);
    EXPECT_EQ(v.values.patterns, (std::vector<std::string>{"*.TXT", "A*", "B?"}));
    EXPECT_EQ(v.values.files, (std::vector<std::string>{"-", "b.tol"})) << "- is standard input, an operand";

    // Patterns from --match and from the operands share one list.
    const parsed_command_line x = parse_command_line(words("extract --match=A* a.tol B*"));
    EXPECT_EQ(x.values.patterns, (std::vector<std::string>{"A*", "B*"}));
}

TEST(parse_offset, DecimalOr0xHexadecimalNeverOctal) {
    struct offset_case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // A leading zero changes nothing: 010 is ten. Hexadecimal takes either case, so 0X1aF is 256 +
    // 160 + 15 = 431. The largest value is INT64_MAX, and one more is refused in both notations,
    // not wrapped. Signs, spaces and other prefixes are refused too.
    const offset_case cases[] = {
        {"0", 0},
        {"010", 10},
        {"08", 8},
        {"1024", 1024},
        {"0x400", 1024},
        {"0X1aF", 431},
        {"9223372036854775807", INT64_MAX},
        {"0x7fffffffffffffff", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"0x8000000000000000", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"0o17", std::nullopt},
        {"0b1", std::nullopt},
        {"1e3", std::nullopt},
        {"0x-1", std::nullopt},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares optionals, so a refusal is never mistaken for the offset 0.
        EXPECT_EQ(parse_offset(c.text), c.value);
    }
}

TEST(command_line, HelpAndVersionWinOverEverythingAfterThem) {
    struct help_case {
        const char* line;
        command what;
    };
    // "list --help" has no file and "extract -V --bogus" has an unknown option after -V; neither
    // is an error, because the help or version request has already settled the outcome.
    const help_case cases[] = {
        {"--help", command::help},     {"-h", command::help},          {"help", command::help},
        {"--version", command::version}, {"-V", command::version},     {"list --help", command::help},
        {"extract -V --bogus", command::version}, {"scan --help", command::help},
    };
    for (const help_case& c : cases) {
        SCOPED_TRACE(c.line);
        const parsed_command_line p = parse_command_line(words(c.line));
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.values.what, c.what);
    }
}

TEST(command_line, UsageErrorsSayWhatIsWrong) {
    struct error_case {
        const char* line;
        const char* error;
    };
    // An option that no command has is "unknown"; one that belongs to another command is named
    // together with the command that does not take it. The message quotes the word as typed, with
    // its value: '--charset=cp437'. In "extract -C out" the word out is the option's value, which
    // leaves no file.
    const error_case cases[] = {
        {"", "no command given"},
        {"unpack a.tol", "unknown command 'unpack'"},
        {"list", "'list' needs a file"},
        {"extract -C out", "'extract' needs a file"},
        {"list --frobnicate a.tol", "unknown option '--frobnicate'"},
        {"list -x a.tol", "unknown option '-x'"},
        {"scan --charset=cp437 a.tol", "'scan' takes no option '--charset=cp437'"},
        {"list --salvage a.tol", "'list' takes no option '--salvage'"},
        {"extract --json a.tol", "'extract' takes no option '--json'"},
        {"list --json=1 a.tol", "option '--json' takes no value"},
        {"list a.tol --offset", "option '--offset' needs a value"},
        {"extract a.tol -C", "option '-C' needs a value"},
        {"list --offset=-1 a.tol", "invalid offset '-1'"},
        {"list --offset=12x a.tol", "invalid offset '12x'"},
        {"extract --overwrite=maybe a.tol", "invalid overwrite policy 'maybe' (ask, never, always or rename)"},
        {"extract --max-output=1T a.tol", "invalid size '1T' (a number, with K, M or G)"},
        {"extract --directory= a.tol", "an empty directory name"},
        {"extract --stdout --overwrite=never a.tol", "--stdout writes nothing to disk: no --overwrite with it"},
        {"list --charset=nonesuch a.tol", "unknown character set 'nonesuch'"},
        {"extract --charset= a.tol", "unknown character set ''"},
        {"test - -", "standard input ('-') can be read only once"},
        {"test -v a.tol", "'test' takes no option '-v'"},
        {"extract --sizes a.tol", "'extract' takes no option '--sizes'"},
        {"list a.tol -m", "option '-m' needs a value"},
        {"list --offset=0x a.tol", "invalid offset '0x'"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_command_line(words(c.line)).error, c.error);
    }
}

TEST(parse_size, PowersOf1024AndNothingElse) {
    struct size_case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // The suffix multiplies by 2^10, 2^20 or 2^30. 17179869183 is 2^34 - 1, so with G it gives
    // 2^64 - 2^30, which still fits 64 bits; one more would be 2^64 itself and is refused. A
    // suffix needs digits before it and nothing after it.
    const size_case cases[] = {
        {"0", 0},
        {"123", 123},
        {"64K", 65536},
        {"64k", 65536},
        {"10M", 10485760},
        {"2G", 2147483648ULL},
        {"17179869183G", 17179869183ULL << 30},
        {"17179869184G", std::nullopt},  // past 2^64
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1KB", std::nullopt},
        {"1.5M", std::nullopt},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_size(c.text), c.value);
    }
}

}  // namespace
}  // namespace tolvane
