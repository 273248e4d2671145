/*
 * Runs the tolpack program as a child process on small files and compares the archive it writes,
 * byte for byte, with one that the archive writer builds in this process from the same contents.
 * One test also runs tolist on the result, to check that a reader sees the same members. The
 * remaining tests cover refused names, exit codes and error text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/program_runner.h"
#include "tools/archive_writer.h"

namespace tol::writer {
namespace {

// 1993-03-02 09:05:07 UTC.
constexpr std::int32_t stamp = 8461 * 86400 + 32707;

// Each test gets its own scratch directory, which is also the working directory of the program, so
// file names can be given bare and enter the archive that way.
class tolpack_test : public ::testing::Test {
protected:
    void put(const std::string& name, std::string_view contents) {
        test::write_file(dir_ / name, contents);
        // Both access and modification time are set to the fixed stamp. Members carry a time, so
        // with the real clock the packed bytes would differ from the expected ones. The stamp's
        // 32707 seconds are 9 * 3600 + 5 * 60 + 7, which is 09:05:07.
        const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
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
    const std::string c_ = "shown on the screen\n";
};

TEST_F(tolpack_test, WritesWhatTheWriterBuilds) {
    put("a.txt", a_);
    put("b.txt", b_);
    put("c.txt", c_);
    // Options precede the file they act on, and the same file may be packed twice: a.txt goes in
    // first as a stored file and last as a stored display member.
    const test::program_result r = pack({"out.tl", "-s", "a.txt", "-c", "b.txt", "-d", "c.txt", "-s", "-d", "a.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    archive want;
    want.members = {stored_file("a.txt", to_bytes(a_), stamp), compressed_file("b.txt", to_bytes(b_), stamp),
                    compressed_display("c.txt", to_bytes(c_), stamp), stored_display("a.txt", to_bytes(a_), stamp)};
    EXPECT_EQ(packed("out.tl"), build(want));

    test::run_options options;
    options.cwd = dir_.path();
    // The listing prints local time, so the zone is pinned; otherwise the expected 09:05:07 would
    // depend on the machine.
    options.env["TZ"] = "UTC0";
    const test::program_result listed = test::run_program(TOLIST_PATH, {"out.tl"}, options);
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.err, "");
    // Compressed lengths are taken from the expected archive instead of being written out, then
    // padded to seven columns. The stored a.txt has a known length of 24.
    const std::string b_length = std::to_string(want.members[1].data.size());
    const std::string c_length = std::to_string(want.members[2].data.size());
    EXPECT_EQ(listed.out,
              test::crlf("TL Archive file out.tl \n"
                         "a.txt               24 bytes              Tue Mar 02 09:05:07 1993\n"
                         "b.txt          " + std::string(7 - b_length.size(), ' ') + b_length +
                         " bytes (compressed) Tue Mar 02 09:05:07 1993\n"
                         "c.txt          " + std::string(7 - c_length.size(), ' ') + c_length +
                         " bytes (display)    Tue Mar 02 09:05:07 1993\n"
                         "a.txt               24 bytes (display)    Tue Mar 02 09:05:07 1993\n"));
}

TEST_F(tolpack_test, ConcatenatedAndClearCodeOptions) {
    put("a.txt", a_);
    put("c.txt", c_);
    // No mode option is given, and the member is expected compressed, so that is the default. With
    // -C the expected file is a complete archive wrapped by concatenated.
    ASSERT_EQ(pack({"-C", "cat.tl", "a.txt"}).exit_code, 0);
    archive inner;
    inner.members = {compressed_file("a.txt", to_bytes(a_), stamp)};
    EXPECT_EQ(packed("cat.tl"), build(concatenated(build(inner), true)));

    // -k applies to display members too.
    ASSERT_EQ(pack({"k.tl", "-k", "a.txt", "-d", "c.txt"}).exit_code, 0);
    archive k;
    k.members = {compressed_file("a.txt", to_bytes(a_), stamp, {.clear_when_full = true}),
                 compressed_display("c.txt", to_bytes(c_), stamp, {.clear_when_full = true})};
    EXPECT_EQ(packed("k.tl"), build(k));
}

TEST_F(tolpack_test, RefusesNamesTheReadersCannotTake) {
    // The limit lies between these two lengths: 79 characters are refused and leave no output file
    // behind, while 78 are accepted.
    const std::string name79(79, 'n');
    put(name79, a_);
    const test::program_result r = pack({"out.tl", name79});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tolpack: " + name79 + " cannot be a member name\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.tl"));

    const std::string name78(78, 'n');
    put(name78, a_);
    EXPECT_EQ(pack({"out.tl", name78}).exit_code, 0);
}

TEST_F(tolpack_test, UsageAndMissingFile) {
    // Wrong usage exits with 2, whereas a file that cannot be read exits with 1.
    const test::program_result usage = pack({});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err, "Usage: tolpack [-C] ARCHIVE [-s|-c|-k] [-d] FILE...\n");
    const test::program_result missing = pack({"out.tl", "missing"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "tolpack: cannot read missing\n");
}

}  // namespace
}  // namespace tol::writer
