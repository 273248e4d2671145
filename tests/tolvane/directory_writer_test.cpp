/*
 * Exercises the writer that places extracted members under one destination directory, against a
 * real scratch tree. Names are first judged and split as plain strings; the fixture then takes
 * them through locate, a temporary or new file, and finally commit or discard. Many of the checks
 * look at what is left on disk, inside the destination and beside it, because the point is that
 * nothing is written through a link or over a file unasked.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/program_runner.h"
#include "tolvane/directory_writer.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using tol::test::read_file;
using tol::test::scratch_dir;
using tol::test::write_file;

TEST(directory_writer, RefusesNamesThatWouldLeaveTheDirectory) {
    struct name_case {
        std::string name;
        bool safe;
    };
    // Backslash counts as a separator as well as slash, so both spellings of a climb are refused.
    // Only a whole component of two dots is refused: "A..B" and "..A" pass. A leading "./" is
    // harmless, but "." alone and "SUB/" name no file. The last row needs its explicit length, or
    // the string would end at the NUL and become the acceptable "A".
    const name_case cases[] = {
        {"A.TXT", true},
        {"SUB/A.TXT", true},
        {"SUB\\DEEP\\A.TXT", true},
        {"./A.TXT", true},
        {"A..B", true},
        {"..A", true},
        {"", false},
        {"/ETC/PASSWD", false},
        {"\\AUTOEXEC.BAT", false},
        {"C:AUTOEXEC.BAT", false},
        {"c:\\DOS", false},
        {"..", false},
        {"../A", false},
        {"SUB/../../A", false},
        {"SUB\\..\\A", false},
        {"SUB/..", false},
        {".", false},
        {"SUB/", false},
        {std::string("A\0B", 3), false},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty reason means the name is accepted; on a mismatch the reason itself is printed.
        EXPECT_EQ(directory_writer::unsafe_reason(c.name).empty(), c.safe) << directory_writer::unsafe_reason(c.name);
    }
}

TEST(directory_writer, ComponentsSplitOnBothSeparators) {
    EXPECT_EQ(directory_writer::components("A/B\\C"), (std::vector<std::string>{"A", "B", "C"}));
    // Empty components and single dots are dropped, so doubled separators do not create a level.
    EXPECT_EQ(directory_writer::components("./A//B"), (std::vector<std::string>{"A", "B"}));
}

// Gives each test a fresh scratch directory with the writer opened on dest inside it, leaving room
// beside dest for link targets. The order of the fields matters: dest is initialised from scratch,
// and the writer is destroyed before the scratch directory it works in.
struct writer_fixture : ::testing::Test {
    scratch_dir scratch;
    fs::path dest = scratch / "dest";
    directory_writer writer;

    void SetUp() override {
        fs::create_directory(dest);
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs with an
        // unopened writer.
        ASSERT_EQ(writer.open(dest.string()), "");
    }

    // Writes `text` as the member `name`; the place's error, or "".
    std::string put(const std::string& name, const std::string& text, bool replace = false) {
        // A link on the way is reported here, in the place's error, before a file has been
        // created, so there is nothing to discard on this return.
        const directory_writer::place where = writer.locate(directory_writer::components(name));
        if (!where.error.empty()) return where.error;
        const int fd = writer.create_temporary(where);
        if (fd < 0) return "create";
        // A short write counts as a failure too, not only a result of -1.
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "write";
        if (!writer.commit(where, where.leaf, replace)) {
            // Saved before discard, whose own system calls may overwrite errno. EEXIST is told
            // apart because it means the name is taken and replace was false.
            const int error = errno;
            writer.discard();
            return error == EEXIST ? "exists" : "commit";
        }
        return "";
    }

    // Lists paths relative to the scratch root, not to dest, so a stray file beside dest would
    // show up as well. The iterator's order is unspecified, hence the sort.
    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(scratch.path()))
            names.push_back(fs::relative(e.path(), scratch.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(writer_fixture, CreatesTheDirectoriesANameNeeds) {
    EXPECT_EQ(put("SUB\\DEEP/A.TXT", "a"), "");
    EXPECT_EQ(read_file(dest / "SUB/DEEP/A.TXT"), "a");
    // The second member finds SUB already there, which must not be an error.
    EXPECT_EQ(put("SUB/B.TXT", "b"), "");
    EXPECT_EQ(tree(), (std::vector<std::string>{"dest", "dest/SUB", "dest/SUB/B.TXT", "dest/SUB/DEEP", "dest/SUB/DEEP/A.TXT"}));
}

TEST_F(writer_fixture, NeverGoesThroughALinkOnTheWay) {
    const fs::path outside = scratch / "outside";
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, dest / "SUB");
    EXPECT_NE(put("SUB/A.TXT", "a").find("symbolic link"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(outside));
    // A dangling link is no directory to create either.
    fs::create_symlink(scratch / "nowhere", dest / "GONE");
    EXPECT_NE(put("GONE/A.TXT", "a").find("symbolic link"), std::string::npos);
    EXPECT_FALSE(fs::exists(scratch / "nowhere"));
}

TEST_F(writer_fixture, AFileWhereADirectoryShouldBeIsAFailure) {
    write_file(dest / "SUB", "file");
    // Only the fact of failure is checked, not its wording; what matters is that the file is not
    // removed to make way for a directory.
    EXPECT_NE(put("SUB/A.TXT", "a"), "");
    EXPECT_EQ(read_file(dest / "SUB"), "file");
}

TEST_F(writer_fixture, ReplacesALinkItselfNeverItsTarget) {
    const fs::path target = scratch / "target";
    write_file(target, "precious");
    fs::create_symlink(target, dest / "A.TXT");
    // The link itself occupies the name, so without replace the commit fails. With replace, the
    // directory entry is swapped for the new file, and the link's target is never opened for
    // writing.
    EXPECT_EQ(put("A.TXT", "new"), "exists");
    EXPECT_EQ(put("A.TXT", "new", true), "");
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_FALSE(fs::is_symlink(dest / "A.TXT"));
    EXPECT_EQ(read_file(dest / "A.TXT"), "new");
}

TEST_F(writer_fixture, ProbeTellsFilesDirectoriesAndTheProtectedArchive) {
    write_file(dest / "ARCHIVE", "x");
    write_file(dest / "OTHER", "y");
    fs::create_directory(dest / "DIR");
    fs::create_hard_link(dest / "ARCHIVE", dest / "HARD");
    struct stat st;
    ASSERT_EQ(::stat((dest / "ARCHIVE").c_str(), &st), 0);
    // The archive is identified by device and inode, not by name. That is why HARD, a second name
    // for the same file, must also be reported as the archive.
    writer.protect(st.st_dev, st.st_ino);
    // X is never created. The place merely stands for dest, and probe is told separately which
    // leaf to look at.
    const directory_writer::place where = writer.locate({"X"});
    ASSERT_EQ(where.error, "");
    EXPECT_EQ(writer.probe(where, "ARCHIVE"), directory_writer::existing::archive);
    EXPECT_EQ(writer.probe(where, "HARD"), directory_writer::existing::archive);
    EXPECT_EQ(writer.probe(where, "OTHER"), directory_writer::existing::file);
    EXPECT_EQ(writer.probe(where, "DIR"), directory_writer::existing::directory);
    EXPECT_EQ(writer.probe(where, "NONE"), directory_writer::existing::none);
}

TEST_F(writer_fixture, ANewFileIsCreatedOnlyWhereNothingIs) {
    const fs::path outside = scratch / "outside";
    fs::create_symlink(outside, dest / "DANGLING");
    write_file(dest / "FILE", "kept");
    const directory_writer::place where = writer.locate({"X"});
    // Creating through DANGLING without exclusive mode would follow the link and make the file
    // outside dest.
    for (const char* leaf : {"DANGLING", "FILE"}) {
        SCOPED_TRACE(leaf);
        // Cleared so that the EEXIST expected below cannot be left over from an earlier call.
        errno = 0;
        EXPECT_EQ(writer.create_new(where, leaf), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(read_file(dest / "FILE"), "kept");
    // A new file committed under its own name stays; one discarded goes.
    ASSERT_GE(writer.create_new(where, "NEW"), 0);
    EXPECT_TRUE(writer.commit(where, "NEW", false));
    // After a commit there must be nothing pending, so this discard has to leave NEW alone.
    writer.discard();
    EXPECT_TRUE(fs::exists(dest / "NEW"));
    ASSERT_GE(writer.create_new(where, "GONE"), 0);
    writer.discard();
    EXPECT_FALSE(fs::exists(dest / "GONE"));
    // Renamed on: the damaged member's start under another name.
    ASSERT_GE(writer.create_new(where, "PART"), 0);
    EXPECT_TRUE(writer.commit(where, "PART.partial", false));
    EXPECT_FALSE(fs::exists(dest / "PART"));
    EXPECT_TRUE(fs::exists(dest / "PART.partial"));
}

TEST_F(writer_fixture, DiscardLeavesNothingBehind) {
    const directory_writer::place where = writer.locate({"A.TXT"});
    ASSERT_GE(writer.create_temporary(where), 0);
    EXPECT_EQ(tree().size(), 2u);  // dest and the temporary file
    writer.discard();
    EXPECT_EQ(tree(), (std::vector<std::string>{"dest"}));
}

TEST_F(writer_fixture, DirectoryRenamedAwayMidRunKeepsWritesInsideIt) {
    // The descriptor keeps pointing at the directory the run began in, even
    // when its name is swapped for a link elsewhere.
    const fs::path outside = scratch / "outside";
    fs::create_directory(outside);
    fs::rename(dest, scratch / "moved");
    fs::create_directory_symlink(outside, dest);
    // Opening dest by its path at this point would follow the new link and put the file in
    // outside.
    EXPECT_EQ(put("A.TXT", "a"), "");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_file(scratch / "moved/A.TXT"), "a");
}

}  // namespace
}  // namespace tolvane
