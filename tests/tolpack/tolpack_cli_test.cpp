// tolpack's command-line cases are kept as data (tests/tolpack/cases); what
// stays here runs it with standard descriptors closed, and on many threads
// where the tsan preset finds it by name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/integrity_trailer.h"
#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

namespace tol::writer {
namespace {

namespace fs = std::filesystem;

// 1993-03-02 09:05:07 UTC.
constexpr std::int32_t stamp = 8461 * 86400 + 32707;

class tolpack_test : public ::testing::Test {
protected:
    void put(const std::string& name, std::string_view contents, std::int64_t time = stamp) {
        test::write_file(dir_ / name, contents);
        set_time(name, time);
    }
    void set_time(const std::string& name, std::int64_t time) {
        const struct timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
    }
    test::program_result pack(const std::vector<std::string>& args) {
        test::run_options options;
        options.cwd = dir_.path();
        return test::run_program(TOLPACK_PATH, args, options);
    }
    bytes packed(const std::string& name) {
        const std::string s = test::read_file(dir_ / name);
        return bytes(s.begin(), s.end());
    }

    test::scratch_dir dir_;
    const std::string a_ = "hello hello hello hello\n";
    const std::string b_ = "compress me, compress me, compress me\n";
};

TEST_F(tolpack_test, LargeFilesAreTheSameOnAnyNumberOfThreads) {
    // Sizes about the chunks that the encoder codes side by side.
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::string text;
    for (std::uint64_t i = 0; text.size() < 3 * chunk + 5; ++i)
        text += std::to_string(i * 7919 % 100003) + (i % 9 ? " " : "\n");
    for (const std::size_t size : {chunk - 1, chunk, chunk + 1, 3 * chunk + 5}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string contents = text.substr(0, size);
        put("big.txt", contents);
        archive want;
        want.members = {packed_file("big.txt", to_bytes(contents), stamp)};
        const bytes expected = test::with_trailer(build(want), {contents});
        for (const std::vector<std::string>& jobs : std::vector<std::vector<std::string>>{
                 {"-j", "1"}, {"-j3"}, {"--jobs=8"}, {"--jobs", "64"}, {}}) {
            SCOPED_TRACE(jobs.empty() ? "default" : jobs[0]);
            std::vector<std::string> args = jobs;
            args.insert(args.end(), {"out.tl", "big.txt"});
            const test::program_result r = pack(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            ASSERT_TRUE(packed("out.tl") == expected);
        }
        test::scratch_dir out;
        test::run_options options;
        options.cwd = out.path();
        const test::program_result extracted = test::run_program(TOLEX_PATH, {"-t", (dir_ / "out.tl").string()}, options);
        EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
        EXPECT_TRUE(test::read_file(out / "big.txt") == contents);
    }
    // -j leaves the other policies as they are.
    ASSERT_EQ(pack({"-j", "4", "--clear=full", "full.tl", "big.txt"}).exit_code, 0);
    archive full;
    full.members = {packed_file("big.txt", to_bytes(text.substr(0, 3 * chunk + 5)), stamp, {.clear_when_full = true})};
    EXPECT_TRUE(packed("full.tl") == test::with_trailer(build(full), {text.substr(0, 3 * chunk + 5)}));
}

TEST_F(tolpack_test, ClosedDescriptorsNeverTakeTheArchivesPlace) {
    put("a.txt", a_);
    put("b.txt", b_);
    ASSERT_EQ(pack({"out.tl", "b.txt"}).exit_code, 0);
    const bytes old = packed("out.tl");
    const std::vector<std::string> before = dir_.entries();
    test::run_options options;
    options.cwd = dir_.path();
    // Standard output closed: the verbose lines cannot go out, so the old
    // archive stays as it was.
    options.closed = {1};
    test::program_result r = test::run_program(TOLPACK_PATH, {"-v", "out.tl", "a.txt"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tolpack: cannot write standard output\n");
    EXPECT_TRUE(packed("out.tl") == old);
    EXPECT_EQ(dir_.entries(), before);
    for (const char* option : {"--help", "--version"}) {
        r = test::run_program(TOLPACK_PATH, {option}, options);
        EXPECT_EQ(r.exit_code, 1) << option;
        EXPECT_EQ(r.err, "tolpack: cannot write standard output\n") << option;
    }
    // Without -v a closed standard output costs nothing; nor do the others.
    archive want;
    want.members = {packed_file("a.txt", to_bytes(a_), stamp)};
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1}, {0}, {2}, {0, 1, 2}}) {
        SCOPED_TRACE(closed.size());
        options.closed = closed;
        r = test::run_program(TOLPACK_PATH, {"out.tl", "a.txt"}, options);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(packed("out.tl") == test::with_trailer(build(want), {a_}));
        EXPECT_EQ(dir_.entries(), before);
    }
    // A closed standard input is a list at its end.
    options.closed = {0};
    r = test::run_program(TOLPACK_PATH, {"--files-from=-", "new.tl"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tolpack: nothing to pack\n");
    EXPECT_EQ(dir_.entries(), before);
}

}  // namespace
}  // namespace tol::writer
