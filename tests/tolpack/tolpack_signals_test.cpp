// tolpack (and tolex) under signals and resource limits: an ignored signal stays
// ignored, a caught one leaves nothing beside the archive, and nor does
// SIGKILL; short of memory it codes on fewer threads.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/program_runner.h"

namespace tol::test {
namespace {

namespace fs = std::filesystem;

// A program (tolpack unless told) started in `cwd` with standard output and
// error on /dev/null, standard input a pipe that the test holds, after
// `prepare` ran in the child.
class running_program {
public:
    // The strings and argv are built before the fork, so the child has little to do before its
    // exec. What prepare sets up, ignored signals or a resource limit, is kept across the exec and
    // so holds in the program from its start.
    running_program(const std::vector<std::string>& args, const fs::path& cwd, const std::function<void()>& prepare,
                    const char* program = TOLPACK_PATH)
        : program_(program) {
        int in[2];
        // Close-on-exec keeps the write end out of the program; holding it, the program would
        // never see the end of its own input. The copy that dup2 puts on descriptor 0 does not
        // carry the flag.
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> strings = {program};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into these strings, so they must not change until the exec.
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // _exit leaves the child without running the exit handlers it copied from the test
            // process.
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            prepare();
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    // A failed ASSERT returns from the test early; this kills and reaps the program it leaves
    // running.
    ~running_program() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    void send(std::string_view text) const { ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    void close_input() {
        ::close(input_);
        // Marks the descriptor as closed, so that the destructor does not close it again.
        input_ = -1;
    }
    // Waits until the program sleeps (in its read of standard input) after
    // its exec; false when it never does.
    bool sleeping() const {
        for (int i = 0; i < 2000; ++i) {
            std::error_code error;
            // Until the exec the child is still a copy of the test program, which may sleep as
            // well; the link must name the program itself before its state counts.
            const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            std::string pid, name, state;
            // The file begins with the pid, the name in parentheses and the state; S is a sleep
            // that a signal can interrupt.
            stat >> pid >> name >> state;
            if (!error && exe.filename() == program_.filename() && state == "S") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The signal masks the kernel shows of the process: "SigIgn" or "SigCgt".
    std::uint64_t mask(const std::string& field) const {
        // The masks are in hexadecimal. The result is 0 when the field is not found.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        return 0;
    }
    // Returns the raw status, for the WIF macros. Once reaped, the pid may belong to another
    // process, so waited_ keeps the destructor from killing it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }

private:
    fs::path program_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool waited_ = false;
};

run_options in(const fs::path& cwd) {
    run_options options;
    options.cwd = cwd;
    return options;
}

// Signal n is bit n - 1 of a mask: SIGTERM, 15, is 0x4000.
std::uint64_t bit(int signal_number) { return std::uint64_t{1} << (signal_number - 1); }

// SIGKILL can be neither caught nor ignored, so it is not in this list.
const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

TEST(tolpack_signals, AnIgnoredSignalStaysIgnoredAndADefaultOneIsCaught) {
    scratch_dir dir;
    write_file(dir / "a.txt", "packed despite the signal\n");
    for (const int signal_number : cleanup_signals) {
        SCOPED_TRACE(signal_number);
        {
            // Reading the file list from standard input holds the program at a known point, where
            // its masks can be read and a signal sent.
            running_program ignoring({"--files-from=-", "out.tl"}, dir.path(),
                                     [signal_number] { std::signal(signal_number, SIG_IGN); });
            ASSERT_TRUE(ignoring.sleeping());
            EXPECT_NE(ignoring.mask("SigIgn") & bit(signal_number), 0u);
            EXPECT_EQ(ignoring.mask("SigCgt") & bit(signal_number), 0u);
            ::kill(ignoring.pid(), signal_number);
            // The list is sent after the signal, so finishing the archive proves that the program
            // survived it.
            ignoring.send("a.txt\n");
            ignoring.close_input();
            const int status = ignoring.wait();
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_TRUE(fs::exists(dir / "out.tl"));
            // Without this the archive would show up in the listing that the second half checks.
            fs::remove(dir / "out.tl");
        }
        running_program catching({"--files-from=-", "out.tl"}, dir.path(), [] {});
        ASSERT_TRUE(catching.sleeping());
        EXPECT_NE(catching.mask("SigCgt") & bit(signal_number), 0u);
        ::kill(catching.pid(), signal_number);
        const int status = catching.wait();
        // The program must end by the signal itself, not by an exit code, so that its parent can
        // tell.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.txt"});
    }
}


TEST(tolpack_signals, TolexAtItsPromptKeepsAnIgnoredSignalToo) {
    scratch_dir dir;
    write_file(dir / "a.txt", "kept\n");
    // a.txt stays in place after packing, which is what makes tolex ask.
    ASSERT_EQ(run_program(TOLPACK_PATH, {"a.tol", "a.txt"}, in(dir.path())).exit_code, 0);
    for (const int signal_number : cleanup_signals) {
        SCOPED_TRACE(signal_number);
        // The member's file exists: tolex asks, and waits for the answer.
        running_program ignoring({"a.tol"}, dir.path(), [signal_number] { std::signal(signal_number, SIG_IGN); },
                                 TOLEX_PATH);
        ASSERT_TRUE(ignoring.sleeping());
        EXPECT_NE(ignoring.mask("SigIgn") & bit(signal_number), 0u);
        EXPECT_EQ(ignoring.mask("SigCgt") & bit(signal_number), 0u);
        ::kill(ignoring.pid(), signal_number);
        ignoring.send("n\n");
        ignoring.close_input();
        const int status = ignoring.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.tol", "a.txt"}));
    }
}

// Text of `size` bytes that takes a while to code.
std::string slow_text(std::size_t size) {
    std::string text;
    // The numbers look irregular but are the same on every run: 0, 7919, 15838 and so on, first
    // wrapping at i = 127, where 1005713 becomes 5710. A line ends after every eleventh number,
    // counting from the first.
    for (std::uint64_t i = 0; text.size() < size; ++i) text += std::to_string(i * 7919 % 1000003) + (i % 11 ? " " : "\n");
    text.resize(size);
    return text;
}

TEST(tolpack_signals, ASignalAtAnyMomentLeavesTheOldArchiveOrTheNewOneAndNothingElse) {
    scratch_dir dir;
    write_file(dir / "big", slow_text(12 << 20));
    ASSERT_EQ(run_program(TOLPACK_PATH, {"out.tl", "big"}, in(dir.path())).exit_code, 0);
    // A whole run gives the bytes that a finished archive must have. It sets no thread count while
    // the runs below use -j1, so the comparison also expects the count not to matter.
    const std::string complete = read_file(dir / "out.tl");
    write_file(dir / "out.tl", "Tolvane10 the old archive");
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        for (const int delay_ms : {2, 30, 80}) {
            SCOPED_TRACE(std::to_string(signal_number) + " after " + std::to_string(delay_ms) + " ms");
            running_program run({"-j1", "out.tl", "big"}, dir.path(), [] {});
            // The delays aim at different stages of a run, but the speed of the machine decides
            // which are hit.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            ::kill(run.pid(), signal_number);
            const int status = run.wait();
            // A temporary file left behind would be a third entry here.
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big", "out.tl"}));
            const std::string now = read_file(dir / "out.tl");
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signal_number);
                EXPECT_TRUE(now == "Tolvane10 the old archive" || now == complete);
            } else {
                // The program may finish before the signal comes; it then has to have put the
                // whole new archive in place.
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_TRUE(now == complete);
            }
            // Puts the old archive back, so that each round starts from the same state.
            write_file(dir / "out.tl", "Tolvane10 the old archive");
        }
    }
}

TEST(tolpack_signals, ShortOfMemoryItCodesOnFewerThreads) {
#ifdef TOL_SANITIZE
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    scratch_dir dir;
    write_file(dir / "big", slow_text(6 << 20));
    ASSERT_EQ(run_program(TOLPACK_PATH, {"-j1", "one.tl", "big"}, in(dir.path())).exit_code, 0);
    // The limits are in KiB before the shift: 102400000 and 61440000 bytes of address space.
    for (const rlim_t limit : {rlim_t{100000} << 10, rlim_t{60000} << 10}) {
        SCOPED_TRACE(limit);
        // Set in the child, so the test process keeps its own limit.
        running_program run({"-j8", "out.tl", "big"}, dir.path(), [limit] {
            const rlimit l{limit, limit};
            ::setrlimit(RLIMIT_AS, &l);
        });
        run.close_input();
        const int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The threads are not counted: the run must succeed and match the archive coded on one
        // thread.
        EXPECT_TRUE(read_file(dir / "out.tl") == read_file(dir / "one.tl"));
    }
}

}  // namespace
}  // namespace tol::test
