// The examples of tolpack's manual page and of the README run as printed,
// each command line in bash, in a scratch directory that holds the files
// they name.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace tol::test {
namespace {

namespace fs = std::filesystem;

const fs::path source_dir = TOL_SOURCE_DIR;

// The command lines of the "$ " lines in the given blocks of a text: from a
// line equal to `open` to one equal to `close`, within [begin, end).
std::vector<std::string> prompted_lines(const std::string& text, const std::string& open, const std::string& close,
                                        std::size_t begin = 0, std::size_t end = std::string::npos) {
    std::vector<std::string> commands;
    bool inside = false;
    std::size_t at = begin;
    while (at < std::min(end, text.size())) {
        const std::size_t next = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, next - at);
        if (!inside && line == open) {
            inside = true;
        } else if (inside && line == close) {
            inside = false;
        } else if (inside && line.starts_with("$ ")) {
            commands.push_back(line.substr(2));
        }
        at = next + 1;
    }
    return commands;
}

// roff's escapes in an example: "\-" is a minus, "\e" a backslash.
std::string unescaped(const std::string& roff) {
    std::string out;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] == '\\' && i + 1 < roff.size() && (roff[i + 1] == '-' || roff[i + 1] == 'e')) {
            out += roff[i + 1] == '-' ? '-' : '\\';
            ++i;
        } else {
            out += roff[i];
        }
    }
    return out;
}

void run_all(const std::vector<std::string>& commands, const scratch_dir& dir) {
    ASSERT_FALSE(commands.empty());
    run_options options;
    options.cwd = dir.path();
    options.env = {{"PATH", fs::path(TOLPACK_PATH).parent_path().string() + ":/usr/bin:/bin"},
                   {"HOME", dir.path().string()},
                   {"TZ", "UTC0"}};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const program_result r = run_program("/bin/bash", {"--norc", "-ec", command}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
}

TEST(examples, TheManualPageExamplesRunAsPrinted) {
    scratch_dir dir;
    fs::create_directory(dir / "docs");
    for (const char* name : {"letter1.txt", "letter2.txt", "table.dat", "WELCOME.TXT", "docs/guide.txt",
                             "docs/notes.txt", "a.jpg", "b.jpg"})
        write_file(dir / name, std::string("the file ") + name + ", the file " + name + "\n");
    std::vector<std::string> commands;
    for (const std::string& line : prompted_lines(read_file(source_dir / "man/tolpack.1"), ".EX", ".EE"))
        commands.push_back(unescaped(line));
    run_all(commands, dir);
    // The tree came back where its directory was made first.
    EXPECT_EQ(read_file(dir / "unpacked/docs/guide.txt"), read_file(dir / "docs/guide.txt"));
    for (const char* archive : {"letters.tol", "setup", "project.tol", "texts.tol", "pictures.tol"})
        EXPECT_TRUE(fs::exists(dir / archive)) << archive;
}

TEST(examples, TheReadmeTolpackExamplesRunAsPrinted) {
    scratch_dir dir;
    fs::copy(source_dir / "examples", dir / "examples", fs::copy_options::recursive);
    const std::string readme = read_file(source_dir / "README.md");
    const std::size_t begin = readme.find("### tolpack\n");
    const std::size_t end = readme.find("### Times and time zones");
    ASSERT_NE(begin, std::string::npos);
    run_all(prompted_lines(readme, "```", "```", begin, end), dir);
    EXPECT_EQ(read_file(dir / "unpacked/files/HELLO.C"), read_file(dir / "examples/files/HELLO.C"));
    EXPECT_EQ(read_file(dir / "setup-run/LETTER.TXT"), read_file(dir / "examples/files/LETTER.TXT"));
    EXPECT_TRUE(fs::exists(dir / "example2-setup"));
}

}  // namespace
}  // namespace tol::test
