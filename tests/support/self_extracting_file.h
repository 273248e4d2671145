#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

// Self-extracting files as a user makes them: a stub executable followed,
// byte for byte, by an archive (cat tolsfx archive.tol > setup).
namespace tol::test {

// Writes `stub`, then `between`, then `archive` to `path`, makes it
// executable, and gives back the full path that the running program sees
// as its own (symbolic links resolved).
inline std::filesystem::path make_self_extracting(const std::filesystem::path& path,
                                                  std::span<const unsigned char> archive,
                                                  const std::filesystem::path& stub = TOLSFX_PATH,
                                                  std::string_view between = {}) {
    std::string file = read_file(stub);
    file.append(between);
    file.append(reinterpret_cast<const char*>(archive.data()), archive.size());
    write_file(path, file);
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return fs::canonical(path);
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

}  // namespace tol::test
