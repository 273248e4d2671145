// What tolex's command-line cases, kept as data (tests/tolex/cases), cannot
// show: a prompt seen before the answer is awaited, and the programs' files
// themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <string>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/archive_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"

namespace tol {
namespace {

namespace fs = std::filesystem;
using test::archive_of;
using writer::to_bytes;

constexpr std::int32_t summer_2023 = test::summer_2023.stamp;

const std::string& banner() { return test::banner; }
using test::prompt;
using test::utc_text;

class tolex_test : public ::testing::Test {
protected:
    void put(const std::string& name, const writer::archive& a) { test::write_file(dir_ / name, writer::build(a)); }
    void put(const std::string& name, std::string_view contents) { test::write_file(dir_ / name, contents); }
    std::string get(const std::string& name) { return test::read_file(dir_ / name); }

    test::scratch_dir dir_;
};

// ---------------------------------------------------------------------------
// Interactive runs, driven by hand

// A tolex process whose standard input stays open until the test writes to
// it, with standard output on a pipe.
class interactive_run {
public:
    interactive_run(const fs::path& cwd, const std::vector<std::string>& args) {
        int in_pipe[2], out_pipe[2], err_pipe[2];
        ::signal(SIGPIPE, SIG_IGN);  // a write to a program that has ended fails instead
        if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in_pipe[0], 0);
            ::dup2(out_pipe[1], 1);
            ::dup2(err_pipe[1], 2);
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            std::vector<char*> argv = {const_cast<char*>(TOLEX_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::setenv("TZ", "UTC", 1);
            ::execv(TOLEX_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        err_ = err_pipe[0];
    }
    ~interactive_run() {
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::close(fd);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    // Reads standard output until it ends with `text`; false after 10 s.
    bool wait_for_output(const std::string& text) {
        // Each round counts as 10 ms even when poll() returns at once with data, so there are at
        // most 1000 rounds and the wait may end sooner than the ten seconds.
        for (int waited = 0; waited < 10000; waited += 10) {
            // The text must be the very end of all that was read so far. This holds for a program
            // stopped at a prompt; text already followed by more output is not found.
            if (out.size() >= text.size() && out.compare(out.size() - text.size(), text.size(), text) == 0) return true;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                // The program has closed its output, or the read failed: what is awaited can no
                // longer come.
                if (n <= 0) return false;
                out.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return false;
    }
    void answer(const std::string& text) {
        EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Closes standard input, drains both outputs and returns the exit code.
    int finish() {
        ::close(in_);
        // Tells the destructor that this descriptor is already closed; drain() and the end of this
        // function do the same for the others. Call finish() once per run.
        in_ = -1;
        // Standard output is read to its end before standard error is touched, so a run may write
        // no more to standard error than a pipe holds, or both sides would wait for each other.
        drain(out_, out);
        drain(err_, err);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // A program ended by a signal gives -1, the same value that program_result uses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out;
    std::string err;

private:
    // Takes the descriptor by reference to set it to -1 after closing it, and adds to the text
    // that wait_for_output() has already collected.
    static void drain(int& fd, std::string& text) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        fd = -1;
    }
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

TEST_F(tolex_test, PromptIsVisibleBeforeTheAnswerIsAwaited) {
    put("a.tol", archive_of({writer::stored_file("one", to_bytes("new one"), summer_2023),
                             writer::stored_file("two", to_bytes("new two"), summer_2023)}));
    put("one", "old one");
    put("two", "old two");
    interactive_run run(dir_.path(), {"-v", "a.tol"});
    // The prompt stands outside crlf() because it holds no line feed. For the same reason a
    // line-buffered stream would hold it back, and the program has to flush it before it waits.
    const std::string first = test::crlf(banner() + "one " + utc_text(summer_2023)) + prompt("one");
    // An ASSERT, so that no answer is sent to a program that has not asked.
    ASSERT_TRUE(run.wait_for_output(first)) << run.out;
    run.answer("y\n");
    ASSERT_TRUE(run.wait_for_output(test::crlf("two " + utc_text(summer_2023)) + prompt("two"))) << run.out;
    run.answer("n\n");
    EXPECT_EQ(run.finish(), 0);
    // The second verbose line follows the first prompt directly, since the answer comes through a
    // pipe and is not echoed.
    EXPECT_EQ(run.out, first + test::crlf("two " + utc_text(summer_2023)) + prompt("two"));
    EXPECT_EQ(run.err, banner());
    EXPECT_EQ(get("one"), "new one");
    EXPECT_EQ(get("two"), "old two");
}

// ---------------------------------------------------------------------------
// The banner is held packed, never as plain text

TEST(banner_storage, ProgramsDoNotHoldTheBannerAsPlainText) {
    std::string text = banner();
    ASSERT_GT(text.size(), 8u);
    const std::string without_newline = text.substr(0, text.find_last_not_of("\r\n") + 1);
    for (const char* path : {TOLEX_PATH, TOLSFX_PATH}) {
        SCOPED_TRACE(path);
        const std::string program = test::read_file(path);
        ASSERT_FALSE(program.empty());
        EXPECT_EQ(program.find(text), std::string::npos);
        EXPECT_EQ(program.find(without_newline), std::string::npos);
        // Nor as the letters of the banner every other byte (UTF-16 or similar).
        std::string spread;
        for (const char c : without_newline) {
            spread += c;
            spread += '\0';
        }
        EXPECT_EQ(program.find(spread), std::string::npos);
    }
}

}  // namespace
}  // namespace tol
