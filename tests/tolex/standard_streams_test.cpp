// The programs with standard descriptors closed when they start, and with
// archives that come through a pipe: a pipe gives exactly what the same
// archive gives as a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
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

// Each entry of a directory with its bytes and modification time.
struct file_state {
    std::string bytes;
    std::int64_t mtime;
    bool operator==(const file_state&) const = default;
};
using directory_state = std::map<std::string, file_state>;

void PrintTo(const file_state& f, std::ostream* os) { *os << ::testing::PrintToString(f.bytes) << " @" << f.mtime; }

directory_state state_of(const fs::path& dir) {
    directory_state state;
    for (const auto& entry : fs::directory_iterator(dir))
        state[entry.path().filename().string()] = {read_file(entry.path()), modification_time(entry.path())};
    return state;
}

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

// ---------------------------------------------------------------------------
// Archives through a pipe

// Members larger than the archive stream's buffer, several times over, so
// that passing over one reads through whole buffers.
std::vector<writer::member> mixed_members() {
    return {writer::stored_file("skip1", noise(5000, 1), stamp),
            writer::compressed_file("keep1", numbered_lines(300), stamp),
            writer::compressed_file("skip2", noise(9000, 2), stamp),
            writer::stored_file("keep2", to_bytes("k2"), stamp),
            writer::stored_display("note", to_bytes("shown\n"), stamp),
            writer::stored_file("skip3", noise(20000, 3), stamp),
            writer::compressed_file("keep3", numbered_lines(40), stamp)};
}

// A member that claims nearly 2 GiB: passing over it moves past the end of
// the data, where the next entry header is found missing.
writer::archive claims_too_much() {
    writer::member huge = writer::stored_file("huge", to_bytes("0123456789"), stamp);
    huge.stored_length = 0x7FFFFFF0;
    return archive_of({writer::stored_file("a", to_bytes("x"), stamp), huge});
}

writer::archive concatenated_archive() {
    return writer::concatenated(writer::build(archive_of(mixed_members())), false, stamp,
                                {writer::stored_file("tail", to_bytes("never read"), stamp)});
}

struct pipe_case {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // "ARC" stands for the archive's name
    writer::archive archive;
    std::vector<std::string> existing;  // files there before the run
    std::string answers;
};

const pipe_case pipe_cases[] = {
    {"tolex_target", TOLEX_PATH, {"-v", "ARC", "keep"}, archive_of(mixed_members()), {}, ""},
    {"tolex_declined", TOLEX_PATH, {"ARC"}, archive_of(mixed_members()), {"skip1", "skip2", "skip3"}, "n\nn\nn\n"},
    {"tolex_answers", TOLEX_PATH, {"-v", "ARC"}, archive_of(mixed_members()), {"skip1", "keep1", "skip3"}, "n\ny\nn\n"},
    {"tolex_past_the_end", TOLEX_PATH, {"ARC", "a"}, claims_too_much(), {}, ""},
    {"tolex_concatenated", TOLEX_PATH, {"-v", "ARC", "keep"}, concatenated_archive(), {}, ""},
    {"tolist", TOLIST_PATH, {"ARC"}, archive_of(mixed_members()), {}, ""},
    {"tolist_target", TOLIST_PATH, {"ARC", "keep"}, archive_of(mixed_members()), {}, ""},
    {"tolist_past_the_end", TOLIST_PATH, {"ARC"}, claims_too_much(), {}, ""},
};

void PrintTo(const pipe_case& c, std::ostream* os) { *os << c.name; }

// What a run left: its outputs, with the archive's name as "ARC", and the
// files in its directory.
struct run_record {
    program_result result;
    directory_state files;
};

enum class archive_through { file, descriptor_3, standard_input };

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

run_record run_case(const pipe_case& c, archive_through through) {
    scratch_dir dir;
    // The files already there get one fixed time, so that the runs compare
    // equal whenever each was made.
    for (const std::string& name : c.existing) {
        write_file(dir / name, "old " + name);
        const struct timespec times[2] = {{stamp - 86400, 0}, {stamp - 86400, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0) << name;
    }
    run_options options = in_utc(dir);
    options.input = c.answers;
    const bytes archive = writer::build(c.archive);
    std::string name;
    switch (through) {
    case archive_through::file:
        name = (dir / "arc.tol").string();
        write_file(name, archive);
        break;
    case archive_through::descriptor_3:
        name = "/dev/fd/3";
        options.pipe_input = std::string(archive.begin(), archive.end());
        break;
    case archive_through::standard_input:
        name = "/dev/stdin";
        options.input = std::string(archive.begin(), archive.end());
        break;
    }
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("ARC"), name);
    run_record record{run_program(c.program, args, options), state_of(dir.path())};
    replace_all(record.result.out, name, "ARC");
    replace_all(record.result.err, name, "ARC");
    record.files.erase("arc.tol");
    return record;
}

class pipe_test : public ::testing::TestWithParam<pipe_case> {};

TEST_P(pipe_test, ArchiveThroughAPipeGivesWhatTheFileGives) {
    const pipe_case& c = GetParam();
    const run_record from_file = run_case(c, archive_through::file);
    // The run did something worth comparing.
    EXPECT_FALSE(from_file.result.out.empty());
    for (const archive_through through : {archive_through::descriptor_3, archive_through::standard_input}) {
        // Standard input cannot carry both the archive and the answers.
        if (through == archive_through::standard_input && !c.answers.empty()) continue;
        SCOPED_TRACE(through == archive_through::descriptor_3 ? "descriptor 3" : "standard input");
        const run_record piped = run_case(c, through);
        EXPECT_EQ(piped.result.exit_code, from_file.result.exit_code);
        EXPECT_EQ(piped.result.out, from_file.result.out);
        EXPECT_EQ(piped.result.err, from_file.result.err);
        EXPECT_EQ(piped.files, from_file.files);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, pipe_test, ::testing::ValuesIn(pipe_cases),
                         [](const ::testing::TestParamInfo<pipe_case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tol::test
