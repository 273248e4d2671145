#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/archive_writer.h"

// What many tests expect or build alike: the extractors' fixed texts, time
// stamps with the text they print for them, generated member contents and
// directory listings.
namespace tol::test {

// The start-up banner that tolex and tolsfx print, a line of its own.
inline const std::string banner = "Tolvane archive extractor 1.02 -- Linux edition\n";

// The question asked before an existing file is replaced (no line end: the
// answer follows on the same line).
inline std::string prompt(std::string_view shown_name) {
    return "File " + std::string(shown_name) + " exists--overwrite it ? ";
}

// A member's time stamp and how the extractors print it in UTC (checked
// against date(1)), without the line end.
struct dated {
    std::int32_t stamp;
    const char* text;
};
inline constexpr dated winter_1993 = {731063107, "Tue Mar 02 09:05:07 1993"};
inline constexpr dated spring_1993 = {733741507, "Fri Apr 02 09:05:07 1993"};
inline constexpr dated autumn_2001 = {1000000001, "Sun Sep 09 01:46:41 2001"};  // an odd second
inline constexpr dated before_1970 = {-86401, "Tue Dec 30 23:59:59 1969"};
inline constexpr dated summer_2023 = {1688213045, "Sat Jul 01 12:04:05 2023"};
inline constexpr dated autumn_2023 = {1700000000, "Tue Nov 14 22:13:20 2023"};

// The time text of any stamp in UTC, line end included, formatted here
// with the C library rather than the product's code.
inline std::string utc_text(std::int64_t stamp) {
    const std::time_t t = static_cast<std::time_t>(stamp);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &tm);
    return text;
}

// A plain archive of these members; its end offset by default just past the
// last one.
inline writer::archive archive_of(std::vector<writer::member> members,
                                  std::optional<std::int32_t> end_offset = std::nullopt) {
    writer::archive archive;
    archive.members = std::move(members);
    archive.end_offset = end_offset;
    return archive;
}

// Text-like contents: ten letters and the line feed in an order that the
// seed fixes, which packs to codes of every width and fills the table.
inline writer::bytes random_letters(std::size_t count, std::uint32_t seed) {
    writer::bytes out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.push_back(static_cast<unsigned char>("abcdefghij\n"[(seed >> 16) % 11]));
    }
    return out;
}

// Deterministic filler that compresses poorly.
inline writer::bytes noise(std::size_t size, std::uint32_t seed) {
    writer::bytes out(size);
    for (unsigned char& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 23);
    }
    return out;
}

// Text of `count` numbered lines, line feeds only.
inline writer::bytes numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + " of the text\n";
    return writer::to_bytes(text);
}

// The names in a directory, sorted.
inline std::vector<std::string> entry_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tol::test
