// The programs with standard descriptors closed when they start. (An
// archive through a pipe is a command-line case: cases/archive-through-a-pipe.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/param_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/self_extracting_file.h"
#include "tests/support/archive_writer.h"

namespace tol::test {
namespace {

constexpr std::int32_t stamp = summer_2023.stamp;
const std::string time_text = std::string(summer_2023.text) + "\n";

namespace fs = std::filesystem;
using writer::bytes;
using writer::to_bytes;

run_options in_utc(const scratch_dir& dir) {
    run_options options;
    options.cwd = dir.path();
    options.env["TZ"] = "UTC";
    return options;
}

// ---------------------------------------------------------------------------
// Closed standard descriptors

// Larger than the archive stream's buffer, with "y" lines after its first
// 4096 bytes: were the archive opened as standard input, the prompt for "a"
// would read a yes from it.
writer::archive prompting_archive() {
    std::string yes_lines;
    while (yes_lines.size() < 8000) yes_lines += "y\n";
    return archive_of({writer::stored_file("a", to_bytes("new a"), stamp),
                       writer::stored_file("b", to_bytes(yes_lines), stamp),
                       writer::compressed_file("c", to_bytes(yes_lines), stamp)});
}

struct closed_case {
    const char* name;
    std::vector<int> closed;

    bool open(int fd) const { return std::find(closed.begin(), closed.end(), fd) == closed.end(); }
    // A closed standard input is an input at its end: every answer is no. A
    // closed standard output is no character device, so the banner is
    // echoed, and every write to it fails. What goes to a closed standard
    // error is lost.
    std::string expected_err(const std::string& echoed) const {
        if (!open(2)) return "";
        return echoed + (open(1) ? "" : "Cannot write standard output\n");
    }
    std::string expected_out(const std::string& text) const { return open(1) ? crlf(text) : ""; }
    int expected_exit_code() const { return open(1) ? 0 : 1; }
};

const closed_case closed_cases[] = {
    {"none", {}}, {"standard_input", {0}}, {"standard_output", {1}}, {"standard_error", {2}}, {"all_three", {0, 1, 2}},
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }

class closed_descriptor_test : public ::testing::TestWithParam<closed_case> {
protected:
    // Runs with "a" already there and a yes on standard input, which a
    // closed standard input cannot give.
    program_result run(const fs::path& program, const std::vector<std::string>& args) {
        write_file(dir_ / "a", "old a");
        run_options options = in_utc(dir_);
        options.closed = GetParam().closed;
        options.input = "y\n";
        return run_program(program, args, options);
    }
    // Whatever the program can no longer say, it extracts the same.
    void expect_extracted() {
        EXPECT_EQ(read_file(dir_ / "a"), GetParam().open(0) ? "new a" : "old a");
        const writer::archive archive = prompting_archive();
        const bytes& lines = archive.members[1].data;
        // Compared whole, not printed: 8000 bytes of "y" lines.
        EXPECT_TRUE(read_file(dir_ / "b") == std::string(lines.begin(), lines.end()));
        EXPECT_TRUE(read_file(dir_ / "c") == std::string(lines.begin(), lines.end()));
    }

    scratch_dir dir_;
};

TEST_P(closed_descriptor_test, Tolex) {
    const closed_case& c = GetParam();
    const bytes archive = writer::build(prompting_archive());
    write_file(dir_ / "a.tol", archive);
    const program_result r = run(TOLEX_PATH, {"a.tol"});
    EXPECT_EQ(r.out, c.expected_out(banner + prompt("a")));
    EXPECT_EQ(r.err, c.expected_err(banner));
    EXPECT_EQ(r.exit_code, c.expected_exit_code());
    expect_extracted();
    EXPECT_TRUE(read_file(dir_ / "a.tol") == std::string(archive.begin(), archive.end()));
}

TEST_P(closed_descriptor_test, Tolsfx) {
    const closed_case& c = GetParam();
    const fs::path setup = make_self_extracting(dir_ / "setup", writer::build(prompting_archive()));
    const program_result r = run(setup, {});
    EXPECT_EQ(r.out, c.expected_out(banner + "a " + time_text + prompt("a") + "b " + time_text + "c " + time_text));
    EXPECT_EQ(r.err, c.expected_err(banner));
    EXPECT_EQ(r.exit_code, c.expected_exit_code());
    expect_extracted();
}

TEST_P(closed_descriptor_test, Tolist) {
    const closed_case& c = GetParam();
    write_file(dir_ / "a.tol", writer::build(archive_of({writer::stored_file("a", to_bytes("new a"), stamp)})));
    const program_result r = run(TOLIST_PATH, {"a.tol"});
    char line[100];
    std::snprintf(line, sizeof line, "%-14s %7d bytes %12s ", "a", 5, "");
    EXPECT_EQ(r.out, c.expected_out("TL Archive file a.tol \n" + std::string(line) + time_text));
    EXPECT_EQ(r.err, c.expected_err(""));
    EXPECT_EQ(r.exit_code, c.expected_exit_code());
}

INSTANTIATE_TEST_SUITE_P(Closed, closed_descriptor_test, ::testing::ValuesIn(closed_cases),
                         [](const ::testing::TestParamInfo<closed_case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tol::test
