#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class command { list, test, extract, scan, help, version };

enum class overwrite_policy { ask, never, always, rename };

// Everything the command line says, in one place.
struct settings {
    command what = command::help;
    std::vector<std::string> files;     // the archives (extract: one)
    std::vector<std::string> patterns;  // the members to select (none: every one)
    bool json = false;
    // list
    bool verbose = false;  // offsets, end offset and reading limit too
    bool sizes = false;    // each member's expanded size (decoding gives it)
    std::string charset = "cp437";
    std::optional<std::int64_t> offset;  // where the archive header is; none: found
    // The name that means standard input in place of a file.
    static constexpr std::string_view standard_input = "-";
    // extract
    std::string directory = ".";
    std::optional<overwrite_policy> overwrite;  // none: ask on a terminal, never elsewhere
    bool lowercase = false;
    bool times = true;
    bool to_stdout = false;
    bool salvage = false;
    std::optional<std::uint64_t> max_output;
};

// What parsing gives: the settings, or the usage error to report (exit code 2).
struct parsed_command_line {
    settings values;
    std::string error;
};

parsed_command_line parse_command_line(const std::vector<std::string>& args);

// A byte offset: decimal digits, or 0x and hexadecimal digits; nothing for
// anything else (no octal: "010" is ten).
std::optional<std::int64_t> parse_offset(const std::string& text);

// "123", "64K", "10M", "2G" (powers of 1024); nothing for anything else.
std::optional<std::uint64_t> parse_size(const std::string& text);

// The help text (standard output).
extern const char help_text[];

}  // namespace tolvane
