#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixtures.h"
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

}  // namespace tol::test
