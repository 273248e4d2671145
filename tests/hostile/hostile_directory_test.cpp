// Extraction into a directory that an attacker prepared: links, pipes and
// the archive itself under members' names, names that rewrite the terminal,
// and signals. The built programs run in a fresh directory "work" next to a
// directory "outside"; nothing in "outside" may change, byte for byte, mode
// for mode and time for time, and the members after a refused one still
// arrive.

#include <gtest/gtest.h>

#include <cctype>
#include <system_error>
#include <csignal>
#include <fcntl.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/support/self_extracting_file.h"
#include "tests/support/archive_writer.h"

namespace tol::test {
namespace {

namespace fs = std::filesystem;
namespace w = writer;
using namespace std::string_literals;

// The one time stamp the members here carry. Under TZ=UTC it prints as "Tue Mar 02 09:05:07 1993",
// and an extracted file must get it as its modification time in seconds.
constexpr std::int32_t stamp = winter_1993.stamp;
// The leading space and the line feed make name + when a whole verbose line, so "f" + when is "f
// Tue Mar 02 09:05:07 1993" and its line end.
const std::string when = " " + std::string(winter_1993.text) + "\n";

// Everything below a directory, links not followed: the kind, the bytes of
// a file or the target of a link, the mode and the modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by the path relative to root, so two snapshots of one directory compare with ==: a
    // file added, removed or altered makes the maps differ. The root itself is not among the
    // entries; its own mode and time are not recorded.
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        // lstat describes a link itself; stat would describe the file it leads to, and replacing a
        // link by a copy of that file could go unseen.
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        // st_mode holds the file type and the setuid bits besides the permissions. The access time
        // is left out because reading the file a few steps below can change it.
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(st.st_mode))
            what += "-> " + fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode))
            what += read_file(e.path());
        out[e.path().lexically_relative(root).string()] = what;
    }
    return out;
}

// What a run leaves in "work": a file as its bytes, anything else by kind.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        // The link test has to come first: is_directory and is_regular_file follow links, so a
        // link to a directory would otherwise be taken for "<dir>". A fifo falls through to
        // "<other>" and is never opened, since reading one that has no writer would block.
        if (e.is_symlink())
            out[name] = "<link>";
        else if (e.is_directory())
            out[name] = "<dir>";
        else if (e.is_regular_file())
            out[name] = read_file(e.path());
        else
            out[name] = "<other>";
    }
    return out;
}


struct places {
    fs::path work;
    fs::path outside;
};

using files = std::map<std::string, std::string>;

// How `tolvane extract -C work` meets the same trap: the options that stand
// for tolex's target or a yes (--overwrite=always; nobody is asked without a
// terminal, which keeps what is there), the patterns that stand for a target
// that names one member, its messages, and what it leaves where that differs
// from tolex. Standard output stays empty and the exit status is 0.
struct tolvane_run {
    std::vector<std::string> options = {};
    std::string err = {};
    std::optional<files> left = {};
    std::vector<std::string> patterns = {};
};

struct hostile_case {
    const char* what;
    std::function<void(const places&)> plant;  // the trap, set before the run
    std::function<w::bytes()> archive;         // written to work/arc.tol
    std::vector<std::string> args;             // tolex's arguments
    std::string input;
    std::string out;  // standard output after the banner, before CR LF
    std::string err;  // standard error after the banner
    files left;       // work's contents besides arc.tol
    std::vector<std::string> stamped;  // files that must carry the member's time
    bool stub = false;                 // also run as a self-extracting file
    tolvane_run tolvane;               // the same trap for tolvane extract
};

// GoogleTest finds this by argument-dependent lookup and prints the case's title in failure
// messages; without it the parameter would be dumped as raw bytes.
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.what; }

w::bytes plain(std::vector<w::member> members) { return w::build(archive_of(std::move(members))); }

const w::bytes secret = w::to_bytes("outside, do not touch\n");

// The file behind the links. It gets a fixed modification time instead of the current one, so that
// even a rewrite with identical bytes shows up in the snapshot of "outside".
void outside_victim(const places& p) {
    write_file(p.outside / "victim", secret);
    fs::last_write_time(p.outside / "victim", fs::file_time_type{} + std::chrono::hours(24 * 365 * 40));
}

std::vector<hostile_case> tolex_cases() {
    const w::member later = w::stored_file("later", w::to_bytes("later\n"), stamp);
    return {
        {"symlink to an outside file, replaced without a prompt by a target",
         [](const places& p) {
             outside_victim(p);
             fs::create_symlink(p.outside / "victim", p.work / "f");
         },
         [=] { return plain({w::stored_file("f", w::to_bytes("new\n"), stamp), later}); }, {"arc.tol", ""}, "", "", "",
         files{{"f", "new\n"}, {"later", "later\n"}}, {"f", "later"}, false, {{"--overwrite=always"}}},
        {"symlink to an outside file, compressed member, answer yes",
         [](const places& p) {
             outside_victim(p);
             fs::create_symlink(p.outside / "victim", p.work / "f");
         },
         [=] { return plain({w::compressed_file("f", w::to_bytes("packed new\n"), stamp), later}); }, {"-v", "arc.tol"},
         "y\n", "f" + when + prompt("f") + "later" + when, "", files{{"f", "packed new\n"}, {"later", "later\n"}},
         {"f", "later"}, true, {{"--overwrite=always"}}},
        {"dangling symlink into outside, answer yes",
         [](const places& p) { fs::create_symlink(p.outside / "absent", p.work / "f"); },
         [=] { return plain({w::stored_file("f", w::to_bytes("new\n"), stamp), later}); }, {"arc.tol"}, "y\n", prompt("f"),
         "", files{{"f", "new\n"}, {"later", "later\n"}}, {"f"}, false, {{"--overwrite=always"}}},
        {"dangling symlink, answer no, stays as it is",
         [](const places& p) { fs::create_symlink(p.outside / "absent", p.work / "f"); },
         [=] { return plain({w::compressed_file("f", w::to_bytes("new\n"), stamp), later}); }, {"arc.tol"}, "n\n",
         prompt("f"), "", files{{"f", "<link>"}, {"later", "later\n"}}, {}, false, {{}, "tolvane: f: exists, kept\n"}},
        {"hard link to an outside setuid file",
         [](const places& p) {
             outside_victim(p);
             fs::permissions(p.outside / "victim", fs::perms::owner_all | fs::perms::set_uid);
             fs::create_hard_link(p.outside / "victim", p.work / "f");
         },
         [=] { return plain({w::stored_file("f", w::to_bytes("new\n"), stamp), later}); }, {"arc.tol", "f"}, "", "", "",
         files{{"f", "new\n"}}, {"f"}, false, {{"--overwrite=always"}, "", {}, {"f"}}},
        {"fifo under a member's name",
         [](const places& p) { ASSERT_EQ(::mkfifo((p.work / "f").c_str(), 0644), 0); },
         [=] { return plain({w::compressed_file("f", w::to_bytes("no hang\n"), stamp), later}); }, {"arc.tol", ""}, "",
         "", "", files{{"f", "no hang\n"}, {"later", "later\n"}}, {"f"}, false, {{"--overwrite=always"}}},
        {"symlink named like the inner archive file",
         [](const places& p) {
             outside_victim(p);
             fs::create_symlink(p.outside / "victim", p.work / "Tolvane.cat");
         },
         [=] { return w::build(w::concatenated(plain({w::stored_file("in1", w::to_bytes("inner\n"), stamp)}), true, stamp)); },
         {"arc.tol"}, "y\n", prompt("Tolvane.cat"), "", files{{"in1", "inner\n"}}, {"in1"}, false,
         // tolvane reads the inner archive where it lies: no file of that name is written.
         {{"--overwrite=always"}, "", files{{"Tolvane.cat", "<link>"}, {"in1", "inner\n"}}}},
        {"linked subdirectory",
         [](const places& p) {
             fs::create_directory(p.outside / "dir");
             fs::create_directory_symlink(p.outside / "dir", p.work / "sub");
         },
         [=] { return plain({w::stored_file("sub/x", w::to_bytes("x\n"), stamp), later}); }, {"arc.tol"}, "", "",
         "Skipping sub/x: name passes through a symbolic link\n", files{{"sub", "<link>"}, {"later", "later\n"}}, {}, false,
         {{}, "tolvane: sub/x: skipped: its directory sub is a symbolic link\n"}},
        {"linked subdirectory deeper down, compressed member, with a target",
         [](const places& p) {
             fs::create_directory(p.work / "d");
             fs::create_directory_symlink(p.outside, p.work / "d" / "sub");
         },
         [=] { return plain({w::compressed_file("d/sub/x", w::to_bytes("x\n"), stamp), later}); }, {"-v", "arc.tol", ""},
         "", "later" + when, "Skipping d/sub/x: name passes through a symbolic link\n",
         files{{"d", "<dir>"}, {"d/sub", "<link>"}, {"later", "later\n"}}, {}, false,
         {{"--overwrite=always"}, "tolvane: d/sub/x: skipped: its directory sub is a symbolic link\n"}},
        {"plain subdirectory is written into",
         [](const places& p) { fs::create_directory(p.work / "d"); },
         [=] { return plain({w::compressed_file("d/./x", w::to_bytes("x\n"), stamp), later}); }, {"arc.tol"}, "", "", "",
         files{{"d", "<dir>"}, {"d/x", "x\n"}, {"later", "later\n"}}, {"d/x"}, false, {}},
        {"the archive itself",
         [](const places&) {},
         [=] { return plain({w::stored_file("arc.tol", w::to_bytes("truncated!"), stamp), later}); }, {"arc.tol"}, "", "",
         "Skipping arc.tol: it is the archive being read\n", files{{"later", "later\n"}}, {"later"}, false,
         {{}, "tolvane: arc.tol: skipped: it is the archive being read\n"}},
        {"the archive itself through a directory part, with a target",
         [](const places&) {},
         [=] { return plain({w::compressed_file("./arc.tol", w::to_bytes("truncated!"), stamp), later}); },
         {"arc.tol", ""}, "", "", "Skipping ./arc.tol: it is the archive being read\n", files{{"later", "later\n"}}, {}, false,
         {{"--overwrite=always"}, "tolvane: ./arc.tol: skipped: it is the archive being read\n"}},
        {"a hard link to the archive",
         [](const places& p) {
             write_file(p.work / "arc.tol", "");
             fs::create_hard_link(p.work / "arc.tol", p.work / "alias");
         },
         [=] { return plain({w::stored_file("alias", w::to_bytes("truncated!"), stamp), later}); }, {"-v", "arc.tol"}, "",
         "later" + when, "Skipping alias: it is the archive being read\n", files{{"alias", "<archive>"}, {"later", "later\n"}},
         {}, false, {{"--overwrite=always"}, "tolvane: alias: skipped: it is the archive being read\n"}},
        {"the inner archive file as a member of the inner archive",
         [](const places&) {},
         [=] {
             return w::build(w::concatenated(
                 plain({w::stored_file("Tolvane.cat", w::to_bytes("impostor"), stamp), w::stored_file("in1", w::to_bytes("1"), stamp)}),
                 false, stamp));
         },
         {"arc.tol"}, "", "", "Skipping Tolvane.cat: it is the archive being read\n", files{{"in1", "1"}}, {}, false,
         // No inner archive file is read under that name: the member is a file as any other.
         {{}, "", files{{"Tolvane.cat", "impostor"}, {"in1", "1"}}}},
        {"the outer archive as a member of the inner archive",
         [](const places&) {},
         [=] {
             return w::build(w::concatenated(plain({w::compressed_file("arc.tol", w::to_bytes("lost"), stamp),
                                                    w::stored_file("in1", w::to_bytes("1"), stamp)}),
                                             false, stamp));
         },
         {"arc.tol", ""}, "", "", "Skipping arc.tol: it is the archive being read\n", files{{"in1", "1"}}, {}, false,
         {{"--overwrite=always"}, "tolvane: arc.tol: skipped: it is the archive being read\n"}},
        {"names that would rewrite the terminal",
         [](const places& p) { write_file(p.work / "\x1b[1A\x1b[2Kx", "old"); },
         [=] {
             return plain({w::stored_file("\x1b[1A\x1b[2Kx", w::to_bytes("new"), stamp),
                           w::stored_file("\x1b]0;t\x07/../y", w::to_bytes("y"), stamp),
                           w::stored_file("a\x7f\xe9\x01", w::to_bytes("z"), stamp), later});
         },
         {"-v", "arc.tol"}, "y\n",
         "^[[1A^[[2Kx" + when + prompt("^[[1A^[[2Kx") + "a^?\xe9^A" + when + "later" + when,
         "Skipping ^[]0;t^G/../y: name leads outside the current directory\n",
         files{{"\x1b[1A\x1b[2Kx", "new"}, {"a\x7f\xe9\x01", "z"}, {"later", "later\n"}}, {"later"}, true,
         {{"--overwrite=always"}, "tolvane: ^[]0;t^G/../y: skipped: a \"..\" component\n"}},
    };
}

class hostile_directory : public ::testing::TestWithParam<hostile_case> {
protected:
    void SetUp() override {
        fs::create_directory(root_ / "work");
        fs::create_directory(root_ / "outside");
        where_ = {root_ / "work", root_ / "outside"};
    }

    // What one program is to do with a case: its outputs and what it leaves.
    struct expected_run {
        std::string out;
        std::string err;
        const files& left;
        std::string input;
        fs::path cwd;  // work, unless it runs from elsewhere
    };
    expected_run dos_run(const hostile_case& c) const { return {crlf(banner + c.out), banner + c.err, c.left, c.input, {}}; }

    // Runs one case with `program` (tolex, a self-extracting file in work,
    // tolvane) and checks everything it can see from outside.
    void check(const hostile_case& c, const fs::path& program, const std::vector<std::string>& args,
               const w::bytes& archive_bytes, const fs::path& archive_path, const expected_run& want) {
        const std::map<std::string, std::string> outside_before = snapshot(root_ / "outside");
        const std::string archive_before = snapshot(where_.work)[archive_path.filename().string()];

        run_options how;
        how.cwd = want.cwd.empty() ? where_.work : want.cwd;
        how.input = want.input;
        how.env["TZ"] = "UTC";
        const program_result r = run_program(program, args, how);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, want.err);

        EXPECT_EQ(snapshot(root_ / "outside"), outside_before);
        EXPECT_EQ(snapshot(where_.work)[archive_path.filename().string()], archive_before) << "the archive changed";
        EXPECT_EQ(read_file(archive_path), std::string(archive_bytes.begin(), archive_bytes.end()));

        files expected = want.left;
        for (auto& [name, value] : expected)
            if (value == "<archive>") value = read_file(archive_path);
        expected[archive_path.filename().string()] = read_file(archive_path);
        expected["arc.tol"] = read_file(where_.work / "arc.tol");
        EXPECT_EQ(contents(where_.work), expected);
        for (const std::string& name : c.stamped) {
            struct stat st;
            ASSERT_EQ(::lstat((where_.work / name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_mode & 07000, 0u) << name;
            EXPECT_EQ(st.st_mtim.tv_sec, stamp) << name;
        }
    }

    scratch_dir root_;
    places where_;
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// "fifo under a member's name" becomes "fifo_under_a_members_name". Two titles that differ in
// punctuation alone would clash.
std::string case_name(const ::testing::TestParamInfo<hostile_case>& param) {
    std::string name;
    for (const char* c = param.param.what; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
        else if (*c == ' ')
            name += '_';
    return name;
}

class tolex_in : public hostile_directory {};

TEST_P(tolex_in, HostileDirectory) {
    const hostile_case& c = GetParam();
    c.plant(where_);
    const w::bytes bytes = c.archive();
    write_file(where_.work / "arc.tol", bytes);
    check(c, TOLEX_PATH, c.args, bytes, where_.work / "arc.tol", dos_run(c));
}

INSTANTIATE_TEST_SUITE_P(cases, tolex_in, ::testing::ValuesIn(tolex_cases()), case_name);

#ifdef TOLVANE_PATH
// tolvane extract -C into the same prepared directory, run from its parent.
class tolvane_in : public hostile_directory {};

TEST_P(tolvane_in, HostileDirectory) {
    const hostile_case& c = GetParam();
    c.plant(where_);
    const w::bytes bytes = c.archive();
    write_file(where_.work / "arc.tol", bytes);
    // The names' bytes as they are, as the DOS programs write them.
    std::vector<std::string> args = {"extract", "--charset=raw"};
    args.insert(args.end(), c.tolvane.options.begin(), c.tolvane.options.end());
    args.insert(args.end(), {"-C", "work", "work/arc.tol"});
    args.insert(args.end(), c.tolvane.patterns.begin(), c.tolvane.patterns.end());
    check(c, TOLVANE_PATH, args, bytes, where_.work / "arc.tol",
          {"", c.tolvane.err, c.tolvane.left ? *c.tolvane.left : c.left, "", root_.path()});
}

INSTANTIATE_TEST_SUITE_P(cases, tolvane_in, ::testing::ValuesIn(tolex_cases()), case_name);
#endif

// The self-extracting file runs the same walk, verbose, without a target,
// restoring times: the cases made with those settings run through it too.
class tolsfx_in : public hostile_directory {};

TEST_P(tolsfx_in, HostileDirectory) {
    const hostile_case& c = GetParam();
    c.plant(where_);
    const w::bytes bytes = c.archive();
    write_file(where_.work / "arc.tol", bytes);
    const fs::path setup = make_self_extracting(where_.work / "setup", bytes);
    const std::string file = read_file(setup);
    check(c, setup, {}, w::bytes(file.begin(), file.end()), setup, dos_run(c));
}

std::vector<hostile_case> stub_cases() {
    std::vector<hostile_case> out;
    for (const hostile_case& c : tolex_cases())
        if (c.stub) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(cases, tolsfx_in, ::testing::ValuesIn(stub_cases()), case_name);

// A self-extracting file never writes itself, whatever it is called.
TEST(hostile_directory_sfx, MemberNamedLikeTheSelfExtractingFile) {
    scratch_dir dir;
    const w::bytes archive = w::build(archive_of({w::compressed_file("setup", w::to_bytes("stub overwritten"), stamp),
                                                  w::stored_file("later", w::to_bytes("later"), stamp)}));
    const fs::path setup = make_self_extracting(dir / "setup", archive);
    const std::string before = read_file(setup);
    run_options how;
    how.cwd = dir.path();
    how.env["TZ"] = "UTC";
    const program_result r = run_program(setup, {}, how);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, crlf(banner + "later" + when));
    EXPECT_EQ(r.err, banner + "Skipping setup: it is the archive being read\n");
    EXPECT_EQ(read_file(setup), before);
    EXPECT_EQ(read_file(dir / "later"), "later");
}

// The listing shows names escaped too, and its column counts the characters
// shown.
TEST(hostile_directory_list, NamesAreShownEscapedAndPadded) {
    scratch_dir dir;
    // Padding counts shown characters: the first name is 5 bytes but is shown as the 6 of ^[[2Kx,
    // so 8 spaces fill the column of 14. The third is shown as 21 characters; it is not cut, and
    // the rest of its row moves right.
    write_file(dir / "arc.tol", w::build(archive_of({w::stored_file("\x1b[2Kx", w::to_bytes("12345"), stamp),
                                                     w::stored_file("\x01\x7f\xe9", w::to_bytes("1"), stamp),
                                                     w::stored_file("a\tb\rc\x1f\x1b\x1b\x1b\x1b\x1b\x1b", w::to_bytes(""), stamp)})));
    run_options how;
    how.cwd = dir.path();
    how.env["TZ"] = "UTC";
    const program_result r = run_program(TOLIST_PATH, {"arc.tol"}, how);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, crlf("TL Archive file arc.tol \n"
                          "^[[2Kx               5 bytes              Tue Mar 02 09:05:07 1993\n"
                          "^A^?\xe9                1 bytes              Tue Mar 02 09:05:07 1993\n"
                          "a^Ib^Mc^_^[^[^[^[^[^[       0 bytes              Tue Mar 02 09:05:07 1993\n"));
}

// ---- signals --------------------------------------------------------------

// A run under way, its standard input and output on pipes. One that a
// failed assertion leaves running is killed and reaped with the object.
struct running_program {
    running_program(pid_t p, int to_in, int from_out) : pid(p), in(to_in), out(from_out) {}
    // A copy would kill the process and close the descriptors a second time.
    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;
    ~running_program() {
        // The test matters: kill with pid -1 would signal every process the user may signal. pid
        // is -1 when fork failed or once expect_ended_by has reaped the run. SIGKILL cannot be
        // caught, so the waitpid after it does not hang on a stuck program.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
    }

    pid_t pid;
    int in;
    int out;
};

running_program start(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The run starts with the dispositions a terminal session gives it.
        sigset_t none;
        // A blocked signal stays blocked and an ignored one stays ignored across exec. Without
        // this reset, tests started under nohup, for example, would hand the run an ignored SIGHUP
        // and the signal would not end it.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        // _exit leaves without running the exit handlers or flushing the stdio buffers that the
        // child copied from the test process. The directory changes before execv, so a relative
        // program path would be looked up from cwd.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        // execv wants writable char pointers, so the path and the arguments are copied into
        // strings that live until the call.
        std::string p = program.string();
        argv.push_back(p.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(p.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Built in place from the braces, as the type cannot be copied. The parent keeps the write end
    // of the input and the read end of the output; having closed its own out[1], it sees end of
    // file when the run dies.
    return {pid, in[1], out[0]};
}

// Reads standard output until it ends with `text`; false at its end.
bool wait_for(int fd, const std::string& text) {
    // One byte at a time, so nothing after the text is consumed. There is no time limit: a run
    // that stays alive without printing the text blocks here.
    std::string seen;
    char c;
    while (::read(fd, &c, 1) == 1) {
        seen += c;
        if (seen.size() >= text.size() && seen.compare(seen.size() - text.size(), text.size(), text) == 0) return true;
    }
    return false;
}

// Sends the signal, waits for the run and closes its pipes: it must end as
// that signal ends a process.
void expect_ended_by(running_program& p, int sig) {
    ASSERT_EQ(::kill(p.pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(p.pid, &status, 0), p.pid);
    // The pid is reaped and may be given to another process, so the destructor must not signal it.
    p.pid = -1;
    // The run must really die of the signal; a handler that cleans up and then calls exit, even
    // with a code such as 128 + sig, does not pass.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
}

// A run stopped while it waits for an answer ends as the signal ends it,
// leaves no staged file, and keeps what it wrote before and the file it
// asked about.
TEST(hostile_directory_signals, SignalAtThePromptEndsTheRunCleanly) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        scratch_dir dir;
        const w::bytes data = noise(300000, 7);
        write_file(dir / "arc.tol", w::build(archive_of({w::compressed_file("first", data, stamp),
                                                         w::compressed_file("asked", w::to_bytes("new"), stamp),
                                                         w::stored_file("never", w::to_bytes("n"), stamp)})));
        // An existing file of this name is what makes the run stop and ask.
        write_file(dir / "asked", "old");
        running_program p = start(TOLEX_PATH, {"arc.tol"}, dir.path());
        // Once the prompt is seen, "first" is finished and the run is waiting for input. The test
        // holds that pipe open and writes nothing, so only the signal can end the wait.
        ASSERT_TRUE(wait_for(p.out, prompt("asked")));
        expect_ended_by(p, sig);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"arc.tol", "asked", "first"}));
        EXPECT_EQ(read_file(dir / "asked"), "old");
        EXPECT_EQ(read_file(dir / "first"), std::string(data.begin(), data.end()));
    }
}

// Whether the process holds a file of `dir` open that has no name there any
// more, or a six-character one: the staged file of a member.
bool holds_staged_file(pid_t pid, const fs::path& dir) {
    // Linux lists a process's open descriptors here as links to their files. The process may close
    // one or end during the walk, so errors go to ec and such an entry is passed over.
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fds, ec)) {
        const fs::path target = fs::read_symlink(e.path(), ec);
        if (ec) continue;
        const std::string t = target.string();
        // The slash keeps out a neighbouring directory whose name merely begins the same way;
        // pipes and devices fail this test as well.
        if (t.rfind(dir.string() + "/", 0) != 0) continue;
        const std::string name = target.filename().string();
        // Linux adds "(deleted)" to the link text of an open file that has lost its name. The
        // archive is held open too, but "arc.tol" has seven characters and does not count.
        if (t.find("(deleted)") != std::string::npos || name.size() == 6) return true;
    }
    return false;
}

// The archive comes through a pipe and stops in the middle of a compressed
// member, so the run is held inside the staging of that member: a signal
// then ends it without leaving the staged file.
TEST(hostile_directory_signals, SignalWhileAMemberIsStagedLeavesNoFile) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        scratch_dir dir;
        const w::bytes data = noise(200000, 11);
        const w::bytes archive = w::build(archive_of({w::stored_file("first", w::to_bytes("1"), stamp),
                                                      w::compressed_file("staged", data, stamp)}));
        ASSERT_EQ(::mkfifo((dir / "arc.tol").c_str(), 0644), 0);
        // The run has to start before the pipe is opened: opening a fifo for writing blocks until
        // somebody opens it for reading.
        running_program p = start(TOLEX_PATH, {"arc.tol"}, dir.path());
        const int pipe_in = ::open((dir / "arc.tol").c_str(), O_WRONLY);
        ASSERT_GE(pipe_in, 0);
        // Holds back the last 100000 bytes. The data of "staged" ends the archive, so the missing
        // part belongs to that member.
        const std::size_t part = archive.size() - data.size() / 2;
        ASSERT_EQ(::write(pipe_in, archive.data(), part), static_cast<ssize_t>(part));
        bool staged = false;
        // Up to 2000 looks 5 ms apart, about ten seconds. The path is made canonical because the
        // links under /proc show resolved paths.
        for (int i = 0; i < 2000 && !staged; ++i) {
            staged = holds_staged_file(p.pid, fs::canonical(dir.path()));
            if (!staged) ::usleep(5000);
        }
        EXPECT_TRUE(staged) << "the run never got to the staging";
        // The pipe is closed only after the run has ended; closed earlier, it would give the run
        // an end of file, and the run could stop by itself before the signal came.
        expect_ended_by(p, sig);
        ::close(pipe_in);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"arc.tol", "first"}));
    }
}

}  // namespace
}  // namespace tol::test
