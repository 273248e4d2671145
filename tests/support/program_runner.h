#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/text_mode.h"
#include "tests/support/archive_writer.h"

// What end-to-end tests need: run a built program in a scratch directory
// with given standard input and environment, and capture everything.
namespace tol::test {

struct program_result {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct run_options {
    std::filesystem::path cwd;                      // default: the current directory
    std::string input;                              // standard input
    std::map<std::string, std::string> env;         // added to (or replacing) the environment
    std::vector<std::string> unset_env;             // removed from the environment
    bool stdout_to_null = false;                    // standard output on /dev/null (a character device)
    std::optional<std::string> argv0;               // default: the program path
    std::vector<int> closed;                        // descriptors (0, 1, 2) closed when it starts
    std::optional<std::string> pipe_input;          // fed through a pipe on descriptor 3 (/dev/fd/3)
};

program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const run_options& options = {});

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the directory entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);
void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);
// Seconds since 1970 of a file's modification time, and its nanoseconds.
std::int64_t modification_time(const std::filesystem::path& path, long* nanoseconds = nullptr);

}  // namespace tol::test
