#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace tolvane {

// --charset=auto: one DOS code page for all the names of an archive. The
// first of cp437, cp850, cp852, cp857 and cp866 under which, in every name,
// each byte above 0x7F is a letter, those letters come from one script
// (Latin, Greek or Cyrillic), and their case agrees with the name's ASCII
// letters when these are all capitals or all small; cp437 when none is.
class charset_detector {
public:
    static constexpr std::array<const char*, 5> candidates = {"cp437", "cp850", "cp852", "cp857", "cp866"};

    charset_detector();
    void add(std::string_view name);
    // The code page chosen for the names added so far.
    const char* chosen() const;

private:
    enum : std::uint8_t { no_letter = 0, latin = 1, greek = 2, cyrillic = 3 };
    enum : std::uint8_t { caseless = 0, capital = 1, small = 2 };
    struct character {
        std::uint8_t script = no_letter;
        std::uint8_t letter_case = caseless;
    };
    bool fits(std::size_t candidate, std::string_view name) const;

    // For each candidate, what the bytes 0x80 to 0xFF are.
    std::array<std::array<character, 128>, candidates.size()> table_{};
    std::array<bool, candidates.size()> possible_{};
};

// The code page --charset=auto takes for the archive in `path` (at `offset`
// or found): its names are read first, so the file must be one that can be
// read twice, not standard input or a pipe. Nothing when it cannot be read
// so, and `failure` says why.
std::optional<std::string> detect_charset(const std::string& path, std::optional<std::int64_t> offset,
                                          std::string& failure);
// The same, the failure said on the console.
std::optional<std::string> detect_charset_or_say(const tol::console& io, const std::string& path,
                                                 std::optional<std::int64_t> offset);

}  // namespace tolvane
