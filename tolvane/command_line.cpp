/*
 * Turns the arguments into settings or an error text, and prints nothing itself. The first
 * argument picks the command; each later option is brought to its long name, looked up in
 * `options`, checked against the command and its need of a value, and stored by apply(). Other
 * arguments are gathered as operands and split into files and patterns after the loop, where the
 * checks that need the whole line are made. The first error ends the parse with the settings
 * partly filled, so `error` must be looked at before `values`.
 */
#include "tolvane/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tolvane/charset.h"

namespace tolvane {

// Kept by hand beside the `options` table and apply(): an option added or changed there needs its
// line here too.
const char help_text[] =
    "Usage: tolvane COMMAND [OPTION]... FILE...\n"
    "Lists, tests and extracts Tolvane archives: plain, concatenated and self-extracting.\n"
    "\n"
    "Commands:\n"
    "  list [-v] [--sizes] [--json] [--charset=CS] [--offset=N] [-m PATTERN]... FILE...\n"
    "                 every entry: time, stored size, kind and method, name\n"
    "  test [--json] [--charset=CS] [--offset=N] [-m PATTERN]... FILE...\n"
    "                 decode every member and write nothing; exit 0 only if all are whole\n"
    "  extract [OPTION]... FILE [PATTERN]...\n"
    "                 write the members (those matching a PATTERN) into a directory\n"
    "  scan [--json] FILE...\n"
    "                 find the archives inside files: offset, end and format of each\n"
    "\n"
    "Options:\n"
    "  --json               one JSON document on standard output\n"
    "  -v, --verbose        list: the offsets, end offset and reading limit too\n"
    "  --sizes              list: each member's expanded size (by decoding it)\n"
    "  -m, --match=PATTERN  only the members that match PATTERN (may be repeated)\n"
    "  --charset=CS         the DOS code page of the names (default cp437; raw: the bytes)\n"
    "  --offset=N           the archive header is at byte N of FILE, decimal or 0x hexadecimal\n"
    "  -C, --directory=DIR  extract into DIR (default: the current directory)\n"
    "  --overwrite=POLICY   an existing file: ask, never (keep it), always, rename (NAME.1, ...);\n"
    "                       default ask when standard input and error are terminals, else never\n"
    "  --lowercase          write names in lower case\n"
    "  --no-times           leave the files the time they are written at\n"
    "  --stdout             write the members to standard output, nothing to disk\n"
    "  --salvage            go on past damage; keep a damaged member's start as NAME.partial\n"
    "  --max-output=SIZE    write at most SIZE bytes in all (K, M, G suffixes)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "A FILE of - is standard input, read once from start to end.\n"
    "PATTERNs are shell patterns (*, ?, [...]) matched without regard to case;\n"
    "a PATTERN that matches no member is reported and makes the exit status 1.\n"
    "Exit status: 0 all well, 1 damage, a limit or a failure, 2 a usage error.\n";

std::optional<std::uint64_t> parse_size(const std::string& text) {
    // strtoull would skip leading blanks and take a sign, turning "-1" into a huge number, so the
    // first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return std::nullopt;
    // What follows the digits, up to the end of `text`: empty for "4096", "K" for "4K". Anything
    // longer, such as "KB", is refused below.
    const std::string_view suffix(end);
    unsigned shift = 0;
    if (suffix == "K" || suffix == "k")
        shift = 10;
    else if (suffix == "M" || suffix == "m")
        shift = 20;
    else if (suffix == "G" || suffix == "g")
        shift = 30;
    else if (!suffix.empty())
        return std::nullopt;
    // Refuses a number whose high bits the shift would lose: 18014398509481984K is 2^54 << 10,
    // which would wrap to 0.
    if (shift != 0 && value > (~0ULL >> shift)) return std::nullopt;
    // "4K" gives 4 << 10 = 4096. "0" is a valid size of 0, distinct from the nothing that a bad
    // text gives.
    return static_cast<std::uint64_t>(value) << shift;
}

std::optional<std::int64_t> parse_offset(const std::string& text) {
    // strtoll's base 0 would take "010" as octal and refuse "08".
    std::string_view digits = text;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    // Catches a bare "0x" as well as an empty text.
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    // Signs and blanks are not digits and are refused, so the result is never negative. "0x1F"
    // goes from 1 to 1 * 16 + 15 = 31.
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Tested before multiplying, because signed overflow is undefined. At 922337203685477580 a
        // next decimal digit of 7 just fits and gives INT64_MAX; with 8 the bound drops to
        // 922337203685477579 and the number is refused.
        if (value > (INT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

namespace {

// Matches whole lower-case words; nothing comes back for any other text, which apply() turns into
// an error.
std::optional<overwrite_policy> parse_policy(std::string_view text) {
    if (text == "ask") return overwrite_policy::ask;
    if (text == "never") return overwrite_policy::never;
    if (text == "always") return overwrite_policy::always;
    if (text == "rename") return overwrite_policy::rename;
    return std::nullopt;
}

// The rows of `options` fill these members by position, so their order here must match the columns
// there.
struct option_rule {
    std::string_view name;  // without the leading "--"
    bool takes_value;
    bool list, test, extract, scan;  // which commands take it
};

// After the name come takes_value, list, test, extract and scan: "match" takes a value and is
// refused only by scan.
constexpr option_rule options[] = {
    {"json", false, true, true, false, true},
    {"verbose", false, true, false, false, false},
    {"sizes", false, true, false, false, false},
    {"match", true, true, true, true, false},
    {"charset", true, true, true, true, false},
    {"offset", true, true, true, true, false},
    {"directory", true, false, false, true, false},
    {"overwrite", true, false, false, true, false},
    {"lowercase", false, false, false, true, false},
    {"no-times", false, false, false, true, false},
    {"stdout", false, false, false, true, false},
    {"salvage", false, false, false, true, false},
    {"max-output", true, false, false, true, false},
    {"help", false, true, true, true, true},
    {"version", false, true, true, true, true},
};

bool taken_by(const option_rule& o, command c) {
    switch (c) {
    case command::list: return o.list;
    case command::test: return o.test;
    case command::extract: return o.extract;
    case command::scan: return o.scan;
    // The parser asks only about the four commands above; help and version end the parse before
    // another option is looked up.
    default: return true;
    }
}

const char* command_name(command c) {
    switch (c) {
    case command::list: return "list";
    case command::test: return "test";
    case command::extract: return "extract";
    case command::scan: return "scan";
    default: return "";
    }
}

// Applies one option; the error text when its value is not acceptable.
std::string apply(settings& s, std::string_view name, const std::string& value) {
    // `name` is a name from the table, never the short form typed. A new row needs a branch here,
    // since a name that matches none changes nothing and gives no error.
    if (name == "json") {
        s.json = true;
    } else if (name == "verbose") {
        s.verbose = true;
    } else if (name == "sizes") {
        s.sizes = true;
    } else if (name == "match") {
        // Patterns add up over repeated options; for the other options with a value the last one
        // given wins.
        s.patterns.push_back(value);
    } else if (name == "charset") {
        s.charset = value;
    } else if (name == "offset") {
        // The optional is empty after a bad text, so the stored value itself shows the failure.
        s.offset = parse_offset(value);
        if (!s.offset) return "invalid offset '" + value + "'";
    } else if (name == "directory") {
        if (value.empty()) return "an empty directory name";
        s.directory = value;
    } else if (name == "overwrite") {
        s.overwrite = parse_policy(value);
        if (!s.overwrite) return "invalid overwrite policy '" + value + "' (ask, never, always or rename)";
    } else if (name == "lowercase") {
        s.lowercase = true;
    } else if (name == "no-times") {
        s.times = false;
    } else if (name == "stdout") {
        s.to_stdout = true;
    } else if (name == "salvage") {
        s.salvage = true;
    } else if (name == "max-output") {
        s.max_output = parse_size(value);
        if (!s.max_output) return "invalid size '" + value + "' (a number, with K, M or G)";
    } else if (name == "help") {
        // Replacing the command is how help and version tell the loop in parse_command_line() to
        // stop.
        s.what = command::help;
    } else if (name == "version") {
        s.what = command::version;
    }
    return "";
}

}  // namespace

parsed_command_line parse_command_line(const std::vector<std::string>& args) {
    parsed_command_line result;
    settings& s = result.values;
    if (args.empty()) {
        result.error = "no command given";
        return result;
    }
    const std::string& first = args[0];
    // The bare word "help" counts only as the first argument; after a command it is an operand.
    if (first == "--help" || first == "-h" || first == "help") {
        s.what = command::help;
        return result;
    }
    if (first == "--version" || first == "-V") {
        s.what = command::version;
        return result;
    }
    command chosen;
    if (first == "list")
        chosen = command::list;
    else if (first == "test")
        chosen = command::test;
    else if (first == "extract" || first == "x")
        chosen = command::extract;
    else if (first == "scan")
        chosen = command::scan;
    else {
        result.error = "unknown command '" + first + "'";
        return result;
    }
    // apply() changes `s.what` only for help and version, so a difference from `chosen` later
    // means that one of them was given.
    s.what = chosen;

    std::vector<std::string> operands;
    bool options_end = false;
    bool stop = false;  // --help or --version seen
    for (std::size_t i = 1; i < args.size() && !stop; ++i) {
        const std::string& arg = args[i];
        // A lone "-" is shorter than two characters and so is an operand, standard input; an empty
        // argument is one too. After "--" everything is, even what starts with a dash.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        std::string name, value;
        // Kept apart from `value` because "--match=" gives an empty value, which must not make the
        // parser take the next argument instead.
        bool has_value = false;
        if (arg[1] == '-') {
            // The first '=' splits the argument: in "--offset=16" it is at 8, so the name is the 6
            // characters from 2 and the value "16". Later ones belong to the value, as in
            // "--match=a=b".
            const std::size_t eq = arg.find('=');
            name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else if (arg[1] == 'C') {
            name = "directory";
            // "-Cout" carries its value; a bare "-C" leaves has_value false, and the next argument
            // is taken below.
            if (arg.size() > 2) {
                value = arg.substr(2);
                has_value = true;
            }
        } else if (arg[1] == 'm') {
            name = "match";
            if (arg.size() > 2) {
                value = arg.substr(2);
                has_value = true;
            }
        } else if (arg == "-v") {
            // Compared whole, so short options cannot be joined: "-vh" is an unknown option.
            name = "verbose";
        } else if (arg == "-h") {
            name = "help";
        } else if (arg == "-V") {
            name = "version";
        } else {
            result.error = "unknown option '" + arg + "'";
            return result;
        }
        const option_rule* rule = nullptr;
        for (const option_rule& o : options)
            if (o.name == name) rule = &o;
        // A name missing from the table and one that this command does not take are both refused,
        // with different messages.
        if (rule == nullptr || !taken_by(*rule, chosen)) {
            result.error = rule == nullptr ? "unknown option '" + arg + "'"
                                           : std::string("'") + command_name(chosen) + "' takes no option '" + arg + "'";
            return result;
        }
        if (rule->takes_value && !has_value) {
            if (i + 1 == args.size()) {
                result.error = "option '" + arg + "' needs a value";
                return result;
            }
            // The next argument is the value whatever it looks like: "-m --json" makes "--json" a
            // pattern. Moving `i` on keeps it from being read again as an option.
            value = args[++i];
        } else if (!rule->takes_value && has_value) {
            result.error = "option '--" + name + "' takes no value";
            return result;
        }
        result.error = apply(s, rule->name, value);
        if (!result.error.empty()) return result;
        if (s.what != chosen) stop = true;
    }
    // Help and version skip the checks below, so "extract --help" needs no file. Arguments after
    // them are not read, but an error before them has already been returned.
    if (stop) return result;

    if (operands.empty()) {
        result.error = std::string("'") + command_name(chosen) + "' needs a file";
        return result;
    }
    if (chosen == command::extract) {
        // Extract takes one file, and the operands after it are patterns, placed after those given
        // with -m: "FILE A -m B" gives the patterns B, A.
        s.files.assign(operands.begin(), operands.begin() + 1);
        s.patterns.insert(s.patterns.end(), operands.begin() + 1, operands.end());
        // `overwrite` holds a value only when the option was given, so even "never" conflicts with
        // --stdout.
        if (s.to_stdout && s.overwrite) {
            result.error = "--stdout writes nothing to disk: no --overwrite with it";
            return result;
        }
    } else {
        s.files = std::move(operands);
    }
    // Standard input cannot be rewound for a second reading. This can only fail for commands that
    // take several files, since extract has just one by now.
    if (std::count(s.files.begin(), s.files.end(), settings::standard_input) > 1) {
        result.error = "standard input ('-') can be read only once";
        return result;
    }
    // An unknown code page is a usage error like any other, found before any archive is read.
    if (chosen != command::scan && !name_charset::open(s.charset)) {
        result.error = "unknown character set '" + s.charset + "'";
        return result;
    }
    return result;
}

}  // namespace tolvane
