/*
 * Runs a program as a child process with chosen arguments, environment and input, and collects its
 * outputs and exit code; the rest are file helpers for tests and the printer for in-process
 * outcomes. run_program prepares pipes and strings, forks, lets the child wire its descriptors and
 * exec, then serves all pipes from one poll loop until they are closed, and only then waits for
 * the child. Failures to set up a run or reach a file are thrown as std::runtime_error.
 */
#include "tests/support/program_runner.h"

#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/in_process.h"

extern char** environ;

namespace tol::test {
namespace {

// poll only promises room for some bytes; on a blocking pipe, a write larger than that room would
// stall the loop while the outputs wait to be drained.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const run_options& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2], extra_pipe[2] = {-1, -1};
    // Without close-on-exec the program would inherit the write end of its own standard input and
    // never see it end. The copies that dup2 makes in the child lack the flag and so survive the
    // exec.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
        (options.pipe_input && ::pipe2(extra_pipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        // Inherited entries that options.env sets again are dropped, so that no key appears twice.
        // A key in both env and unset_env ends up set, because env is appended afterwards.
        bool drop = options.env.count(key) > 0;
        for (const std::string& u : options.unset_env) drop = drop || u == key;
        if (!drop) env_strings.push_back(entry);
    }
    for (const auto& [key, value] : options.env) env_strings.push_back(key + "=" + value);

    std::vector<std::string> argv_strings;
    argv_strings.push_back(options.argv0.value_or(program.string()));
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // These arrays point into the strings above, which must not change from here on. They are
    // built before the fork, so the child has nothing to allocate.
    std::vector<char*> argv, envp;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        if (options.stdout_to_null) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, 1);
        } else {
            ::dup2(out_pipe[1], 1);
        }
        ::dup2(err_pipe[1], 2);
        if (options.pipe_input) {
            // dup2 onto itself would keep the close-on-exec flag.
            if (extra_pipe[0] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(extra_pipe[0], 3);
        }
        // Comes after the wiring, so that a test can start the program with even 0, 1 or 2 closed.
        for (const int fd : options.closed) ::close(fd);
        // A relative program path is resolved after this change of directory. Failure here or in
        // execve shows up as exit code 127; _exit keeps the child from flushing output buffers
        // copied from the parent.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (options.pipe_input) ::close(extra_pipe[0]);

    // Feed the inputs and drain both outputs together, so that no pipe
    // fills up and stalls the program.
    program_result result;
    struct feed {
        int fd;
        std::string_view data;
        std::size_t fed = 0;
    };
    feed feeds[2] = {{in_pipe[1], options.input}, {extra_pipe[1], options.pipe_input ? std::string_view(*options.pipe_input) : std::string_view()}};
    for (feed& f : feeds) {
        if (f.fd < 0) continue;
        set_nonblocking(f.fd);
        // With nothing to send, closing at once lets the program see the end of input.
        if (f.data.empty()) {
            ::close(f.fd);
            f.fd = -1;
        }
    }
    int open_outputs = 2;
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    ::signal(SIGPIPE, SIG_IGN);
    // An output ends only when every process holding its write end has closed it, so a descendant
    // that keeps it open also keeps this loop waiting.
    while (open_outputs > 0 || feeds[0].fd >= 0 || feeds[1].fd >= 0) {
        pollfd polls[4];
        int count = 0;
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) polls[count++] = {fds[i], POLLIN, 0};
        for (const feed& f : feeds)
            if (f.fd >= 0) polls[count++] = {f.fd, POLLOUT, 0};
        if (::poll(polls, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int p = 0; p < count; ++p) {
            // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the
            // read below then returns 0 and retires the descriptor.
            if (polls[p].revents == 0) continue;
            for (feed& f : feeds) {
                if (polls[p].fd != f.fd) continue;
                // A write may be partial: with room for 65536 of 100000 bytes, fed stops at 65536
                // and a later round sends the other 34464.
                const ssize_t n = ::write(f.fd, f.data.data() + f.fed, f.data.size() - f.fed);
                if (n > 0) f.fed += static_cast<std::size_t>(n);
                // As SIGPIPE is ignored, a program that has stopped reading makes the write fail;
                // the rest of the input is dropped and the run goes on.
                if (n < 0 || f.fed == f.data.size()) {
                    ::close(f.fd);
                    f.fd = -1;
                }
            }
            for (int i = 0; i < 2; ++i) {
                if (polls[p].fd != fds[i]) continue;
                char buffer[65536];
                const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i]);
                    fds[i] = -1;
                    --open_outputs;
                }
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so pattern holds the real path only
    // after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    // Errors are collected here rather than thrown, since an exception leaving a destructor would
    // end the whole test run.
    std::error_code ignored;
    // Files made read-only by a test must not keep the directory alive.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> scratch_dir::entries() const { return entry_names(path_); }

void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, for instance in a missing directory: the stream is then already
    // in a failed state and the write does nothing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    write_file(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Follows symbolic links, so a link yields the time of its target. nanoseconds may be null when
// only whole seconds matter.
std::int64_t modification_time(const std::filesystem::path& path, long* nanoseconds) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    if (nanoseconds != nullptr) *nanoseconds = st.st_mtim.tv_nsec;
    return st.st_mtime;
}

void PrintTo(const outcome& o, std::ostream* os) {
    *os << "{exit " << o.exit_code << ", out " << ::testing::PrintToString(o.out) << ", err "
        << ::testing::PrintToString(o.err) << "}";
}

}  // namespace tol::test
