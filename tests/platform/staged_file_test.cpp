#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/fatal_error.h"
#include "platform/signal_cleanup.h"
#include "platform/staged_file.h"
#include "tests/support/program_runner.h"

namespace tol {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
    std::vector<unsigned char> out(size);
    for (unsigned char& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 23);
    }
    return out;
}

// Writes in pieces of odd sizes, as the copy loop's chunks may come.
void stage(staged_file& f, const std::vector<unsigned char>& data) {
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min<std::size_t>(8191, data.size() - at);
        f.write(data.data() + at, n);
        at += n;
    }
}

std::vector<unsigned char> read_back(staged_file& f) {
    std::vector<unsigned char> out;
    unsigned char block[4096];
    for (;;) {
        const std::size_t n = f.read(block, sizeof block);
        out.insert(out.end(), block, block + n);
        if (n < sizeof block) return out;
    }
}

// Each test works in a directory of its own, the staged file's home.
class staged_file_test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        saved_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(saved_); }

    bool unnamed() const { return GetParam(); }
    // The six-character names in the directory.
    std::vector<std::string> staged_names() const { return dir_.entries(); }

    test::scratch_dir dir_;
    fs::path saved_;
};

constexpr std::size_t sizes[] = {0, 1, 4096, 4097, staged_file::buffer_size - 1, staged_file::buffer_size,
                                 staged_file::buffer_size + 1, 3 * staged_file::buffer_size + 123};

// Read back block by block, the bytes are the staged ones, member after
// member in the same object, longer and shorter ones in turn.
TEST_P(staged_file_test, ReadsBackExactlyWhatWasStaged) {
    staged_file f(unnamed());
    unsigned seed = 1;
    for (const std::size_t size : sizes) {
        for (const std::size_t other : {size, std::size_t{7}}) {
            SCOPED_TRACE(other);
            const std::vector<unsigned char> data = pattern(other, seed++);
            f.begin("member");
            stage(f, data);
            f.rewind();
            EXPECT_EQ(read_back(f), data);
            EXPECT_EQ(f.read(nullptr, 0), 0u);
            f.discard();
            EXPECT_TRUE(staged_names().empty());
        }
    }
}

// Where the system offers unnamed files the staging is invisible; a kept
// file holds exactly the bytes staged, even after a longer member.
TEST_P(staged_file_test, KeptFileHoldsTheStagedBytes) {
    for (const std::size_t size : sizes) {
        for (const bool after_reading : {false, true}) {
            SCOPED_TRACE(size);
            staged_file f(unnamed());
            f.begin("long");
            stage(f, pattern(5 * staged_file::buffer_size, 9));
            f.rewind();
            f.discard();

            const std::vector<unsigned char> data = pattern(size, 3);
            f.begin("short");
            stage(f, data);
            if (after_reading) {
                f.rewind();
                (void)read_back(f);
            }
            if (unnamed() && !f.unnamed()) GTEST_SKIP() << "this file system has no unnamed files";
            EXPECT_EQ(f.unnamed(), unnamed());
            EXPECT_EQ(staged_names().size(), unnamed() ? 0u : 1u);
            const std::string name = f.keep();
            ASSERT_EQ(staged_names(), std::vector<std::string>{name});
            EXPECT_EQ(name.size(), 6u);
            EXPECT_EQ(test::read_file(dir_ / name), std::string(data.begin(), data.end()));
            fs::remove(dir_ / name);
        }
    }
}

// The disk that the staged files of this process hold, named or not: the
// files open in the scratch directory, found through their descriptors.
std::int64_t staged_disk_use(const fs::path& dir) {
    std::int64_t total = 0;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (error || target.parent_path() != dir) continue;
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<std::int64_t>(st.st_blocks) * 512;
    }
    return total;
}

// Once a member is done, its staged bytes and any room reserved for them
// hold no disk while the run goes on (waiting at a prompt, writing the next
// member's file), whether the member was staged, only reserved, or both.
TEST_P(staged_file_test, DoneMemberHoldsNoDisk) {
    constexpr std::int64_t reserved = 8 << 20;
    for (const bool reserve : {false, true}) {
        SCOPED_TRACE(reserve);
        staged_file f(unnamed());
        f.begin("member");
        if (reserve && !f.reserve(reserved)) continue;  // a named file is always written
        stage(f, pattern(5 * staged_file::buffer_size, 4));
        f.rewind();
        (void)read_back(f);
        EXPECT_GT(staged_disk_use(dir_.path()), 0);
        f.discard();
        EXPECT_EQ(staged_disk_use(dir_.path()), 0);
        EXPECT_TRUE(staged_names().empty());
        // The next member starts from an empty file.
        const std::vector<unsigned char> data = pattern(300, 8);
        f.begin("next");
        stage(f, data);
        f.rewind();
        EXPECT_EQ(read_back(f), data);
        f.discard();
    }
}

// A signal that ends the run while a member is staged removes its file and
// nothing else; after keep() the file stays. The child ends by the signal.
TEST_P(staged_file_test, SignalRemovesTheFileBeingStaged) {
    for (const int sig : cleanup_signals) {
        for (const bool kept : {false, true}) {
            SCOPED_TRACE(sig);
            test::write_file(dir_ / "other", "stays");
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (const int s : cleanup_signals) ::signal(s, SIG_DFL);
                const struct rlimit no_core {0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                install_signal_cleanup();
                staged_file f(unnamed());
                f.begin("member");
                const std::vector<unsigned char> data = pattern(100000, 5);
                stage(f, data);
                if (kept) (void)f.keep();
                ::raise(sig);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), sig);
            std::vector<std::string> left = staged_names();
            EXPECT_EQ(left.size(), kept ? 2u : 1u);
            EXPECT_EQ(test::read_file(dir_ / "other"), "stays");
            for (const std::string& name : left) fs::remove(dir_ / name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, staged_file_test, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "unnamed" : "named"; });

// A current directory where no file can be created (it was removed): the
// message names the template.
TEST(staged_file, CannotOpenNamesTheTemplate) {
    const fs::path saved = fs::current_path();
    {
        test::scratch_dir dir;
        fs::create_directory(dir / "gone");
        fs::current_path(dir / "gone");
        fs::remove(dir / "gone");
        for (const bool unnamed : {true, false}) {
            staged_file f(unnamed);
            try {
                f.begin("m");
                ADD_FAILURE() << "no error";
            } catch (const fatal_error& e) {
                EXPECT_EQ(e.message(), "Cannot open temporary file XXXXXX for mode w+b \n");
            }
        }
        fs::current_path(saved);
    }
}

}  // namespace
}  // namespace tol
