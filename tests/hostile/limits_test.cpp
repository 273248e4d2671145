// The built programs under the conditions a pipeline, a shell's limits and
// its signals make: a reader that goes away, a file-size limit, a small
// stack, a signal in the middle of a long member, standard streams that are
// the archive itself, and a self-extracting file that is no longer where it
// was started from. Each run starts with the default dispositions a shell
// gives it, so that the programs' own handling is what is tested.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/tolex/independent_crc.h"
#include "tests/support/self_extracting_file.h"
#include "tests/support/archive_writer.h"

namespace tol::test {
namespace {

namespace fs = std::filesystem;
namespace w = writer;
using names = std::vector<std::string>;

constexpr std::int32_t stamp = 731063107;  // Tue Mar 02 09:05:07 1993 UTC
const std::string when = " Tue Mar 02 09:05:07 1993\n";
const std::string banner = "Tolvane archive extractor 1.02 -- Linux edition\n";

// How a run is started: its descriptors 1 and 2 (-1: a pipe the test
// reads), the limits it gets, and the program itself as an open file
// (fexecve) instead of a path.
struct start_options {
    int out = -1;
    int err = -1;
    std::optional<rlim_t> file_size;
    std::optional<rlim_t> stack;
    int program_fd = -1;
    std::string argv0;
};

struct started {
    pid_t pid = -1;
    int out = -1;  // the read ends of the pipes, or -1
    int err = -1;
};

started start(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
              const start_options& how = {}) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (how.out < 0) {
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    }
    if (how.err < 0) {
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    }
    std::vector<std::string> strings = {how.argv0.empty() ? program.string() : how.argv0};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
        const struct rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (how.file_size) {
            const struct rlimit limit {*how.file_size, *how.file_size};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
        }
        if (how.stack) {
            const struct rlimit limit {*how.stack, *how.stack};
            if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(125);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(how.out >= 0 ? how.out : out[1], 1);
        ::dup2(how.err >= 0 ? how.err : err[1], 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (how.program_fd >= 0)
            ::fexecve(how.program_fd, argv.data(), environ);
        else
            ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (out[1] >= 0) ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    return {pid, out[0], err[0]};
}

std::string read_all(int& fd) {
    std::string text;
    if (fd < 0) return text;
    char block[4096];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    fd = -1;
    return text;
}

// How a run ended: its exit code, or the signal that ended it.
struct ending {
    int code = -1;
    int signal = 0;
    std::string out;
    std::string err;
    bool operator==(const ending&) const = default;
};

void PrintTo(const ending& e, std::ostream* os) {
    *os << "{code " << e.code << ", signal " << e.signal << ", out " << ::testing::PrintToString(e.out) << ", err "
        << ::testing::PrintToString(e.err) << "}";
}

ending finish(started& s) {
    ending e;
    e.out = read_all(s.out);
    e.err = read_all(s.err);
    int status = 0;
    EXPECT_EQ(::waitpid(s.pid, &status, 0), s.pid);
    s.pid = -1;
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

ending run(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
           const start_options& how = {}) {
    started s = start(program, args, cwd, how);
    return finish(s);
}

int open_null() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

std::string member_name(int i) {
    std::string name = std::to_string(i);
    return "member-" + std::string(5 - name.size(), '0') + name;
}

// Members enough that their verbose lines or their listing outgrow what a
// pipe holds.
w::archive many_members() {
    std::vector<w::member> members;
    for (int i = 0; i < 4000; ++i) members.push_back(w::stored_file(member_name(i), w::to_bytes("x"), stamp));
    return archive_of(std::move(members));
}

// ---- a reader that goes away ------------------------------------------

// The reader of standard output takes one line and leaves: the run still
// extracts every member, then says that standard output failed, exit code
// 1. Nothing else is left in the directory.
TEST(limits, BrokenPipeFailsAtTheEndAfterEveryMember) {
    const w::bytes archive = w::build(many_members());
    struct row {
        const char* what;
        bool extracts;
    };
    for (const row r : {row{"tolex", true}, row{"tolsfx", true}, row{"tolist", false}}) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        names expected;
        fs::path program;
        std::vector<std::string> args;
        if (std::string(r.what) == "tolsfx") {
            program = make_self_extracting(dir / "setup", archive);
            expected.push_back("setup");
        } else {
            write_file(dir / "arc.tol", archive);
            expected.push_back("arc.tol");
            program = std::string(r.what) == "tolex" ? TOLEX_PATH : TOLIST_PATH;
            args = std::string(r.what) == "tolex" ? std::vector<std::string>{"-v", "arc.tol"}
                                                    : std::vector<std::string>{"arc.tol"};
        }
        start_options how;
        started s = start(program, args, dir.path(), how);
        char c;
        while (::read(s.out, &c, 1) == 1 && c != '\n') {
        }
        ::close(s.out);
        s.out = -1;
        const ending e = finish(s);
        const std::string echoed = r.extracts ? banner : "";
        EXPECT_EQ(e, (ending{1, 0, "", echoed + "Cannot write standard output\n"}));
        if (r.extracts)
            for (int i = 0; i < 4000; ++i) expected.push_back(member_name(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
    }
}

// ---- a file-size limit --------------------------------------------------

// A write past the limit fails as on a full disk, with the member's name
// and the system's reason, and what fitted stays, with no room past its
// end. Standard output is /dev/null, so the banner is not echoed.
TEST(limits, FileSizeLimitIsAWriteErrorNotASignal) {
    struct row {
        const char* program;
        std::size_t size;
        rlim_t limit;
    };
    for (const row r : {row{"tolex", 50000, 10000}, row{"tolsfx", 50000, 10000}, row{"tolex", 3 << 20, 2 << 20}}) {
        SCOPED_TRACE(std::string(r.program) + " " + std::to_string(r.size));
        scratch_dir dir;
        const w::bytes data = noise(r.size, 5);
        const w::bytes archive = w::build(archive_of({w::stored_file("big", data, stamp)}));
        fs::path program = TOLEX_PATH;
        std::vector<std::string> args = {"arc.tol"};
        if (std::string(r.program) == "tolsfx") {
            program = make_self_extracting(dir / "setup", archive);
            args.clear();
        } else {
            write_file(dir / "arc.tol", archive);
        }
        start_options how;
        how.out = open_null();
        how.file_size = r.limit;
        const ending e = run(program, args, dir.path(), how);
        ::close(how.out);
        EXPECT_EQ(e, (ending{1, 0, "", "Cannot write file big: File too large\n"}));
        EXPECT_TRUE(read_file(dir / "big") ==
                    std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(r.limit)));
        EXPECT_TRUE(holds_no_room_past_its_end(dir / "big"));
    }
}

// ---- long files, and a run ended in the middle of one ------------------

// Long members, stored and compressed (expanded straight from the archive),
// in binary and in text mode: each file is complete and holds no disk past
// its end.
TEST(limits, LongFilesHoldNoRoomPastTheirEnd) {
    const w::bytes stored = noise(9 << 20, 3);
    const w::bytes text = random_letters(9 << 20, 4);
    const w::bytes archive =
        w::build(archive_of({w::stored_file("stored", stored, stamp), w::compressed_file("compressed", text, stamp)}));
    for (const bool text_mode : {false, true}) {
        SCOPED_TRACE(text_mode);
        scratch_dir dir;
        write_file(dir / "arc.tol", archive);
        start_options how;
        how.out = open_null();
        const ending e = run(TOLEX_PATH, text_mode ? names{"-u", "arc.tol"} : names{"arc.tol"}, dir.path(), how);
        ::close(how.out);
        EXPECT_EQ(e, (ending{0, 0, "", ""}));
        if (!text_mode) {
            EXPECT_TRUE(read_file(dir / "stored") == std::string(stored.begin(), stored.end()));
            EXPECT_TRUE(read_file(dir / "compressed") == std::string(text.begin(), text.end()));
        } else {
            const auto lines = static_cast<std::uintmax_t>(std::count(text.begin(), text.end(), '\n'));
            EXPECT_EQ(fs::file_size(dir / "compressed"), text.size() + lines);
        }
        for (const char* name : {"stored", "compressed"}) EXPECT_TRUE(holds_no_room_past_its_end(dir / name));
    }
}

// The archive comes through a pipe that stops in the middle of a long
// member. A signal ends the run as it would any process, SIGKILL included,
// after which nothing is tidied up: a stored member's partial file holds no
// disk past its end all the same, and a compressed member, still being
// staged, leaves no temporary file.
TEST(limits, RunEndedInALongMemberLeavesNoRoomPastItsEnd) {
    constexpr std::size_t length = 12 << 20;
    constexpr std::size_t sent = 4 << 20;
    const w::bytes stored = w::build(archive_of({w::stored_file("long", noise(length, 3), stamp)}));
    const w::bytes compressed = w::build(archive_of({w::compressed_file("long", random_letters(length, 3), stamp)}));
    ASSERT_GT(compressed.size(), sent + (1 << 20));
    struct row {
        bool staged;
        int signal;
    };
    const row rows[] = {{false, SIGINT}, {false, SIGTERM}, {false, SIGHUP}, {false, SIGQUIT},
                        {false, SIGKILL}, {true, SIGINT}, {true, SIGKILL}};
    for (const row r : rows) {
        SCOPED_TRACE(::testing::Message() << (r.staged ? "compressed " : "stored ") << r.signal);
        scratch_dir dir;
        ASSERT_EQ(::mkfifo((dir / "arc.tol").c_str(), 0644), 0);
        start_options how;
        how.out = open_null();
        started s = start(TOLEX_PATH, {"arc.tol"}, dir.path(), how);
        ::close(how.out);
        const int feed = ::open((dir / "arc.tol").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        // Once the write returns, the run has read all but what the pipe
        // holds.
        ASSERT_EQ(::write(feed, (r.staged ? compressed : stored).data(), sent), static_cast<ssize_t>(sent));
        if (!r.staged) {
            // What the run has read reaches the file a buffer at a time.
            std::error_code error;
            for (int i = 0; i < 2000 && fs::file_size(dir / "long", error) < sent - (1 << 20); ++i) ::usleep(5000);
            ASSERT_GE(fs::file_size(dir / "long"), sent - (1 << 20));
        }
        ASSERT_EQ(::kill(s.pid, r.signal), 0);
        const ending e = finish(s);
        ::close(feed);
        EXPECT_EQ(e.signal, r.signal);
        if (r.staged) {
            EXPECT_EQ(dir.entries(), (names{"arc.tol"}));
        } else {
            EXPECT_EQ(dir.entries(), (names{"arc.tol", "long"}));
            EXPECT_TRUE(holds_no_room_past_its_end(dir / "long"));
        }
    }
}

// ---- a small stack ------------------------------------------------------

std::string listing_line(const std::string& name, std::size_t size, bool compressed) {
    char head[64];
    std::snprintf(head, sizeof head, "%-14s %7zu bytes ", name.c_str(), size);
    return head + std::string(compressed ? "(compressed)" : "            ") + when;
}

// Under a stack limit of 64 KiB (arguments and environment included) each
// program does its whole work: long compressed members, text mode, the
// listing, a self-extracting file.
TEST(limits, ProgramsRunOnASmallStack) {
    scratch_dir dir;
    const w::bytes data = noise(300000, 9);
    const w::bytes text = numbered_lines(20000);
    const w::bytes archive = w::build(archive_of(
        {w::compressed_file("noise", data, stamp), w::compressed_file("text", text, stamp), w::stored_file("s", text, stamp)}));
    write_file(dir / "arc.tol", archive);
    const fs::path setup = make_self_extracting(dir / "setup", archive);
    const std::string lines = "noise" + when + "text" + when + "s" + when;
    struct row {
        fs::path program;
        std::vector<std::string> args;
        std::string out;
        bool text_mode;
    };
    const row rows[] = {
        {TOLEX_PATH, {"-v", "../arc.tol"}, banner + lines, false},
        {TOLEX_PATH, {"-u", "../arc.tol"}, banner, true},
        {setup, {}, banner + lines, false},
        {TOLIST_PATH, {"../arc.tol"},
         "TL Archive file ../arc.tol \n" + listing_line("noise", w::compressed_file("noise", data).data.size(), true) +
             listing_line("text", w::compressed_file("text", text).data.size(), true) +
             listing_line("s", text.size(), false),
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.program.filename().string() + (r.args.empty() ? "" : " " + r.args[0]));
        fs::create_directory(dir / "out");
        start_options how;
        how.stack = 64 * 1024;
        how.err = open_null();
        ending e = run(r.program, r.args, dir / "out", how);
        ::close(how.err);
        e.err.clear();
        EXPECT_EQ(e, (ending{0, 0, crlf(r.out), ""}));
        if (r.program != TOLIST_PATH) {
            // Compared whole, not shown: the contents are long.
            for (const auto& [name, bytes] : {std::pair{"noise", &data}, std::pair{"text", &text}}) {
                const std::string contents(bytes->begin(), bytes->end());
                EXPECT_TRUE(read_file(dir / "out" / name) == (r.text_mode ? crlf(contents) : contents)) << name;
            }
        }
        fs::remove_all(dir / "out");
    }
}

// ---- standard streams that are the archive -----------------------------

// Standard output or standard error opened on the archive (under its name,
// or another that leads to the same file) stops the run before anything is
// written: the archive stays byte for byte. The message about standard
// error goes nowhere, as it cannot go to standard error.
TEST(limits, StandardStreamThatIsTheArchiveIsNeverWritten) {
    struct row {
        fs::path program;
        const char* archive_argument;
        int stream;
        std::string err;
    };
    const row rows[] = {
        {TOLEX_PATH, "arc.tol", 1, "Standard output is the archive being read\n"},
        {TOLEX_PATH, "link.tol", 1, "Standard output is the archive being read\n"},
        {TOLEX_PATH, "arc.tol", 2, ""},
        {TOLIST_PATH, "arc.tol", 1, "Standard output is the archive being read\n"},
        {TOLIST_PATH, "link.tol", 2, ""},
    };
    const w::bytes archive = w::build(archive_of({w::stored_file("a", w::to_bytes("alpha"), stamp)}));
    for (const row& r : rows) {
        SCOPED_TRACE(r.program.filename().string() + " " + r.archive_argument + " " + std::to_string(r.stream));
        scratch_dir dir;
        write_file(dir / "arc.tol", archive);
        fs::create_symlink("arc.tol", dir / "link.tol");
        const int onto = ::open((dir / "arc.tol").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(onto, 0);
        start_options how;
        (r.stream == 1 ? how.out : how.err) = onto;
        const std::vector<std::string> args = {"-v", r.archive_argument};
        const ending e = run(r.program, r.program == TOLEX_PATH ? args : std::vector<std::string>{r.archive_argument},
                             dir.path(), how);
        ::close(onto);
        EXPECT_EQ(e, (ending{1, 0, "", r.err}));
        EXPECT_EQ(read_file(dir / "arc.tol"), std::string(archive.begin(), archive.end()));
        EXPECT_EQ(dir.entries(), (names{"arc.tol", "link.tol"}));
    }
}

// ---- a self-extracting file that is no longer at its path --------------

// The stub reads the image that runs, whatever its path leads to: started
// from a memory file (no path at all), or under an argv[0] that names
// another archive in the current directory.
TEST(limits, SelfExtractingFileReadsTheRunningImage) {
    scratch_dir dir;
    const w::bytes archive = w::build(archive_of({w::stored_file("a", w::to_bytes("alpha"), stamp)}));
    const fs::path setup = make_self_extracting(dir / "setup", archive);
    write_file(dir / "decoy", w::build(archive_of({w::stored_file("decoy-member", w::to_bytes("no"), stamp)})));
    const std::string image = read_file(setup);
    for (const bool from_memory : {true, false}) {
        SCOPED_TRACE(from_memory);
        fs::create_directory(dir / "out");
        write_file(dir / "out" / "decoy", read_file(dir / "decoy"));
        start_options how;
        how.out = open_null();
        how.argv0 = "decoy";
        if (from_memory) {
            how.program_fd = ::memfd_create("setup", MFD_CLOEXEC);
            ASSERT_GE(how.program_fd, 0);
            ASSERT_EQ(::write(how.program_fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
        }
        const ending e = run(setup, {}, dir / "out", how);
        ::close(how.out);
        if (how.program_fd >= 0) ::close(how.program_fd);
        EXPECT_EQ(e, (ending{0, 0, "", ""}));
        EXPECT_EQ(read_file(dir / "out" / "a"), "alpha");
        EXPECT_FALSE(fs::exists(dir / "out" / "decoy-member"));
        EXPECT_EQ(dir.entries(), (names{"decoy", "out", "setup"}));
        fs::remove_all(dir / "out");
    }
}

// tolex -x checksums the image that runs, started from a memory file too.
TEST(limits, ChecksumReadsTheRunningImage) {
    scratch_dir dir;
    const std::string image = read_file(TOLEX_PATH);
    start_options how;
    how.err = open_null();
    how.program_fd = ::memfd_create("tolex", MFD_CLOEXEC);
    ASSERT_GE(how.program_fd, 0);
    ASSERT_EQ(::write(how.program_fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    const ending e = run(TOLEX_PATH, {"-x"}, dir.path(), how);
    ::close(how.err);
    ::close(how.program_fd);
    EXPECT_EQ(e.code, 0);
    EXPECT_NE(e.out.find("tolex v1.02 " + hex(crc32_bitwise(image)) + "\r\n"), std::string::npos) << e.out;
}

}  // namespace
}  // namespace tol::test
