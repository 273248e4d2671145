#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/signal_cleanup.h"
#include "tests/support/program_runner.h"

// Every case runs in a child process: the handlers are installed once per
// process and end it.
namespace tol {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t written = 10000;
constexpr std::int64_t reserved = 4 << 20;

// How the child ended: the signal that ended it, or -1 with the exit code.
struct ending {
    int signal = -1;
    int code = -1;
};

template <typename Body>
ending in_child(Body&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // No core file from SIGQUIT.
        const struct rlimit none {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::_exit(body());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) return {WTERMSIG(status), -1};
    return {-1, WEXITSTATUS(status)};
}

void set_disposition(int sig, void (*handler)(int)) {
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
}

extern "C" void note_signal(int) {}

// A file of `written` bytes with room allocated well past its end, as a
// long member file has while it is written.
int file_with_room(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const std::string bytes(static_cast<std::size_t>(written), 'x');
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != written) return -1;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, reserved) != 0) return -1;
    return fd;
}

std::int64_t allocated(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// The room a file of `written` bytes may hold, its last blocks rounded up.
constexpr std::int64_t slack = 64 * 1024;

class signal_cleanup_test : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir_ / "temporary", "gone on a signal");
        // A file system without fallocate cannot show the room given back.
        const int fd = file_with_room(dir_ / "probe");
        if (fd < 0) GTEST_SKIP() << "no fallocate here";
        ::close(fd);
    }

    test::scratch_dir dir_;
};

// Each signal that ends a run removes the registered file, cuts the open
// file back to its length and then ends the process as that signal does.
TEST_F(signal_cleanup_test, CaughtSignalTidiesUpAndEndsTheProcessAsTheSignalWould) {
    for (const int sig : cleanup_signals) {
        SCOPED_TRACE(sig);
        test::write_file(dir_ / "temporary", "gone on a signal");
        const ending end = in_child([&] {
            for (const int s : cleanup_signals) set_disposition(s, SIG_DFL);
            install_signal_cleanup();
            removal_on_signal removal;
            truncation_on_signal truncation;
            const int fd = file_with_room(dir_ / "member");
            if (fd < 0 || !removal.arm((dir_ / "temporary").c_str()) || !truncation.arm(fd, 0)) return 2;
            truncation.set_length(written);
            ::raise(sig);
            return 0;
        });
        EXPECT_EQ(end.signal, sig);
        EXPECT_FALSE(fs::exists(dir_ / "temporary"));
        EXPECT_EQ(fs::file_size(dir_ / "member"), static_cast<std::uintmax_t>(written));
        EXPECT_LE(allocated(dir_ / "member"), written + slack);
    }
}

// A signal inherited as ignored stays ignored, and one with a handler of
// its own keeps it: nothing is tidied, the run goes on.
TEST_F(signal_cleanup_test, InheritedDispositionsOtherThanTheDefaultStay) {
    for (void (*const inherited)(int) : {SIG_IGN, &note_signal}) {
        for (const int sig : cleanup_signals) {
            SCOPED_TRACE(sig);
            const ending end = in_child([&] {
                for (const int s : cleanup_signals) set_disposition(s, inherited);
                install_signal_cleanup();
                removal_on_signal removal;
                if (!removal.arm((dir_ / "temporary").c_str())) return 2;
                ::raise(sig);
                return 0;
            });
            EXPECT_EQ(end.signal, -1);
            EXPECT_EQ(end.code, 0);
            EXPECT_TRUE(fs::exists(dir_ / "temporary"));
        }
    }
}

// Disarmed, destroyed or re-armed elsewhere, a registration no longer
// touches its file; the one armed now still does.
TEST_F(signal_cleanup_test, OnlyWhatIsArmedWhenTheSignalComesIsTouched) {
    test::write_file(dir_ / "kept", "stays");
    test::write_file(dir_ / "also kept", "stays");
    const ending end = in_child([&] {
        install_signal_cleanup();
        removal_on_signal moved;
        if (!moved.arm((dir_ / "kept").c_str()) || !moved.arm((dir_ / "temporary").c_str())) return 2;
        {
            removal_on_signal gone;
            if (!gone.arm((dir_ / "also kept").c_str())) return 2;
        }
        truncation_on_signal disarmed;
        const int fd = file_with_room(dir_ / "member");
        if (fd < 0 || !disarmed.arm(fd, 0)) return 2;
        disarmed.disarm();
        disarmed.set_length(0);  // no effect once disarmed
        ::raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_FALSE(fs::exists(dir_ / "temporary"));
    EXPECT_EQ(test::read_file(dir_ / "kept"), "stays");
    EXPECT_EQ(test::read_file(dir_ / "also kept"), "stays");
    EXPECT_EQ(fs::file_size(dir_ / "member"), static_cast<std::uintmax_t>(written));
    EXPECT_GE(allocated(dir_ / "member"), reserved);
}

// A name relative to a directory descriptor is removed there.
TEST_F(signal_cleanup_test, RemovesRelativeToTheGivenDirectory) {
    fs::create_directory(dir_ / "sub");
    test::write_file(dir_ / "sub" / "temporary", "gone");
    const ending end = in_child([&] {
        install_signal_cleanup();
        const int dir = ::open((dir_ / "sub").c_str(), O_PATH | O_DIRECTORY);
        removal_on_signal removal;
        if (dir < 0 || !removal.arm("temporary", dir)) return 2;
        ::raise(SIGINT);
        return 0;
    });
    EXPECT_EQ(end.signal, SIGINT);
    EXPECT_FALSE(fs::exists(dir_ / "sub" / "temporary"));
    EXPECT_TRUE(fs::exists(dir_ / "temporary"));
}

TEST_F(signal_cleanup_test, RefusesANameLongerThanAPath) {
    const std::string long_name(PATH_MAX, 'n');
    removal_on_signal removal;
    EXPECT_FALSE(removal.arm(long_name.c_str()));
    EXPECT_FALSE(removal.armed());
}

// Where SIGPIPE and SIGXFSZ are at their default, the writes that would
// raise them fail with EPIPE and EFBIG instead, and the process goes on;
// where a program set them up otherwise, that stays.
TEST(signal_cleanup, BrokenPipesAndTheFileSizeLimitBecomeWriteErrors) {
    const test::scratch_dir dir;
    const ending end = in_child([&] {
        set_disposition(SIGPIPE, SIG_DFL);
        set_disposition(SIGXFSZ, SIG_DFL);
        install_signal_cleanup();
        int ends[2];
        if (::pipe(ends) != 0) return 2;
        ::close(ends[0]);
        if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) return 3;
        const struct rlimit limit {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        const int fd = ::open((dir / "capped").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(8192, 'x');
        if (::write(fd, block.data(), block.size()) != 4096) return 4;
        if (::write(fd, block.data(), block.size()) != -1 || errno != EFBIG) return 5;
        return 0;
    });
    EXPECT_EQ(end.signal, -1);
    EXPECT_EQ(end.code, 0);

    const ending handled = in_child([&] {
        set_disposition(SIGPIPE, &note_signal);
        install_signal_cleanup();
        struct sigaction now {};
        ::sigaction(SIGPIPE, nullptr, &now);
        return now.sa_handler == &note_signal ? 0 : 3;
    });
    EXPECT_EQ(handled.code, 0);
}

}  // namespace
}  // namespace tol
