/*
 * Checks that archive member names are turned into files only inside a chosen destination, on a
 * real scratch directory. A destination_directory is opened first, a member_place is then opened
 * against it for one name, and a pending_file is created in that place and ends in commit or
 * discard. The fixture's put() runs that whole chain and reports the outcome as a string, so a
 * test can compare the refusal and then look at the tree on disk. The last two tests use no
 * fixture: they cover opening the destination itself and create_member_file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/program_runner.h"
#include "platform/destination.h"

namespace tol {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::scratch_dir;
using test::write_file;

TEST(destination, RefusesNamesThatWouldLeaveTheDirectory) {
    struct name_case {
        std::string name;
        bool safe;
    };
    // Slash and backslash both count as separators, and ".." is refused only as a whole component,
    // so "A..B" and "..A" pass while "SUB\..\A" does not. The last entry gives its length
    // explicitly: built from a plain literal it would stop at the zero byte and become "A", a safe
    // name.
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
        const char* why = unsafe_member_name(c.name);
        // A null result means the name is accepted; otherwise it is the reason, printed if the
        // expectation fails.
        EXPECT_EQ(why == nullptr, c.safe) << why;
    }
}

// Member order matters: dest is initialised from scratch, and destruction runs in reverse, so file
// and writer are gone before scratch.
struct writer_fixture : ::testing::Test {
    scratch_dir scratch;
    fs::path dest = scratch / "dest";
    destination_directory writer;
    pending_file file;

    void SetUp() override {
        fs::create_directory(dest);
        ASSERT_EQ(writer.open(dest.c_str()), 0);
    }

    // Writes `text` as the member `name` by way of a temporary file; the
    // refusal, or "".
    std::string put(const std::string& name, const std::string& text, bool replace = false) {
        member_place where;
        // The place is opened before any file is made, so a refusal returns with no temporary file
        // created. component() names the part of the path that stopped the walk, for example "link
        // SUB" for SUB/A.TXT.
        switch (where.open(writer, name.c_str())) {
        case refusal::none: break;
        case refusal::through_link: return "link " + std::string(where.component());
        case refusal::cannot_create: return "cannot create " + std::string(where.component());
        case refusal::cannot_open: return "cannot open " + std::string(where.component());
        }
        const int fd = file.create_temporary(where);
        if (fd < 0) return "create";
        // A short count is treated as a failure just like -1.
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "write";
        if (!file.commit(where.leaf(), replace)) {
            // errno is saved first because discard() may make calls that overwrite it, and EEXIST
            // is what separates "exists" from any other failure.
            const int error = errno;
            file.discard();
            return error == EEXIST ? "exists" : "commit";
        }
        return "";
    }

    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        // The iterator does not descend into directory symlinks by default, so a link is listed as
        // one entry and nothing behind it appears.
        for (const auto& e : fs::recursive_directory_iterator(scratch.path()))
            names.push_back(fs::relative(e.path(), scratch.path()).string());
        // Directory iteration has no defined order; sorting makes the exact comparisons
        // repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(writer_fixture, CreatesTheDirectoriesANameNeeds) {
    EXPECT_EQ(put("SUB/DEEP/A.TXT", "a"), "");
    EXPECT_EQ(read_file(dest / "SUB/DEEP/A.TXT"), "a");
    EXPECT_EQ(put("SUB/./B.TXT", "b"), "");
    // The full listing also proves that "." made no directory of its own and that no temporary
    // file outlived its commit.
    EXPECT_EQ(tree(), (std::vector<std::string>{"dest", "dest/SUB", "dest/SUB/B.TXT", "dest/SUB/DEEP", "dest/SUB/DEEP/A.TXT"}));
}

TEST_F(writer_fixture, NeverGoesThroughALinkOnTheWay) {
    const fs::path outside = scratch / "outside";
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, dest / "SUB");
    EXPECT_EQ(put("SUB/A.TXT", "a"), "link SUB");
    EXPECT_TRUE(fs::is_empty(outside));
    // A dangling link is no directory to create either.
    fs::create_symlink(scratch / "nowhere", dest / "GONE");
    EXPECT_EQ(put("GONE/A.TXT", "a"), "link GONE");
    EXPECT_FALSE(fs::exists(scratch / "nowhere"));
}

TEST_F(writer_fixture, AFileWhereADirectoryShouldBeIsAFailure) {
    write_file(dest / "SUB", "file");
    EXPECT_EQ(put("SUB/A.TXT", "a"), "cannot open SUB");
    EXPECT_EQ(read_file(dest / "SUB"), "file");
}

TEST_F(writer_fixture, ReplacesALinkItselfNeverItsTarget) {
    const fs::path target = scratch / "target";
    write_file(target, "precious");
    fs::create_symlink(target, dest / "A.TXT");
    // The link counts as an existing entry even though the name was never a regular file, so
    // without replace the commit fails with EEXIST.
    EXPECT_EQ(put("A.TXT", "new"), "exists");
    EXPECT_EQ(put("A.TXT", "new", true), "");
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_FALSE(fs::is_symlink(dest / "A.TXT"));
    EXPECT_EQ(read_file(dest / "A.TXT"), "new");
}

TEST_F(writer_fixture, ProbeTellsFilesDirectoriesAndTheProtectedFiles) {
    write_file(dest / "ARCHIVE", "x");
    write_file(dest / "SECOND", "x");
    write_file(dest / "THIRD", "x");
    write_file(dest / "OTHER", "y");
    fs::create_directory(dest / "DIR");
    // A hard link shares device and inode with ARCHIVE, so HARD must be recognised as protected
    // although only ARCHIVE is registered below.
    fs::create_hard_link(dest / "ARCHIVE", dest / "HARD");
    // Any number of files, not two at most.
    for (const char* name : {"ARCHIVE", "SECOND", "THIRD"}) {
        struct stat st;
        ASSERT_EQ(::stat((dest / name).c_str(), &st), 0);
        writer.protect({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    }
    member_place where;
    // X is never created; opening it only gives a place in dest from which other names can be
    // probed.
    ASSERT_EQ(where.open(writer, "X"), refusal::none);
    for (const char* name : {"ARCHIVE", "HARD", "SECOND", "THIRD"}) EXPECT_EQ(where.probe(name), existing::protected_file) << name;
    EXPECT_EQ(where.probe("OTHER"), existing::file);
    EXPECT_EQ(where.probe("DIR"), existing::directory);
    EXPECT_EQ(where.probe("NONE"), existing::none);
}

TEST_F(writer_fixture, ANewFileIsCreatedOnlyWhereNothingIs) {
    const fs::path outside = scratch / "outside";
    fs::create_symlink(outside, dest / "DANGLING");
    write_file(dest / "FILE", "kept");
    member_place where;
    ASSERT_EQ(where.open(writer, "X"), refusal::none);
    for (const char* leaf : {"DANGLING", "FILE"}) {
        SCOPED_TRACE(leaf);
        // Cleared on each round so that an EEXIST left by the previous name cannot satisfy the
        // check.
        errno = 0;
        EXPECT_EQ(file.create(where, leaf), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    // Creating through the dangling link would have made its target, so the target's absence shows
    // the link was not followed.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(read_file(dest / "FILE"), "kept");
    // A new file committed under its own name stays; one discarded goes.
    ASSERT_GE(file.create(where, "NEW"), 0);
    EXPECT_TRUE(file.commit("NEW", false));
    // After a successful commit the pending file no longer owns the name, so this discard must
    // leave NEW alone.
    file.discard();
    EXPECT_TRUE(fs::exists(dest / "NEW"));
    ASSERT_GE(file.create(where, "GONE"), 0);
    file.discard();
    EXPECT_FALSE(fs::exists(dest / "GONE"));
    // Renamed on: the damaged member's start under another name.
    ASSERT_GE(file.create(where, "PART"), 0);
    EXPECT_TRUE(file.commit("PART.partial", false));
    EXPECT_FALSE(fs::exists(dest / "PART"));
    EXPECT_TRUE(fs::exists(dest / "PART.partial"));
}

TEST_F(writer_fixture, DiscardLeavesNothingBehind) {
    member_place where;
    ASSERT_EQ(where.open(writer, "A.TXT"), refusal::none);
    ASSERT_GE(file.create_temporary(where), 0);
    EXPECT_EQ(tree().size(), 2u);  // dest and the temporary file
    file.discard();
    EXPECT_EQ(tree(), (std::vector<std::string>{"dest"}));
}

TEST_F(writer_fixture, DirectoryRenamedAwayMidRunKeepsWritesInsideIt) {
    // The descriptor keeps pointing at the directory the run began in, even
    // when its name is swapped for a link elsewhere.
    const fs::path outside = scratch / "outside";
    fs::create_directory(outside);
    // writer was already opened on dest in SetUp, so only the path changes here, not the directory
    // it holds.
    fs::rename(dest, scratch / "moved");
    fs::create_directory_symlink(outside, dest);
    EXPECT_EQ(put("A.TXT", "a"), "");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_file(scratch / "moved/A.TXT"), "a");
}

// The directory itself and its missing parents are made; a file on the way
// is no directory.
TEST(destination, OpenMakesTheDirectoryAndItsParents) {
    scratch_dir scratch;
    destination_directory dest;
    EXPECT_EQ(dest.open((scratch / "a/b//c").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(scratch / "a/b/c"));
    write_file(scratch / "file", "x");
    destination_directory other;
    // open() returns the error number itself, with 0 for success. Both a path below a file and the
    // file itself give ENOTDIR.
    EXPECT_EQ(other.open((scratch / "file/d").c_str()), ENOTDIR);
    EXPECT_EQ(other.open((scratch / "file").c_str()), ENOTDIR);
}

// The DOS programs' way, in the current directory's place: what is there is
// removed and the file made anew, only when it may be replaced, never a
// directory or a protected file.
TEST(destination, CreateMemberFileReplacesOnlyWhatItMay) {
    scratch_dir scratch;
    destination_directory dest;
    ASSERT_EQ(dest.open(scratch.path().c_str()), 0);
    write_file(scratch / "OLD", "old");
    write_file(scratch / "ARC", "archive");
    fs::create_directory(scratch / "DIR");
    const unique_fd arc(::open((scratch / "ARC").c_str(), O_RDONLY | O_CLOEXEC));
    dest.protect(arc.get());
    // Each call opens a fresh place, and out closes any descriptor it received on return. Nothing
    // is written, so a created file is empty.
    const auto create = [&](const char* name, bool may_replace) {
        member_place where;
        where.open(dest, name);
        unique_fd out;
        return create_member_file(where, may_replace, out);
    };
    EXPECT_EQ(create("NEW", false), creation::created);
    EXPECT_EQ(create("OLD", false), creation::failed);
    EXPECT_EQ(read_file(scratch / "OLD"), "old");
    EXPECT_EQ(create("OLD", true), creation::created);
    EXPECT_EQ(read_file(scratch / "OLD"), "");
    // Protection outranks may_replace and has its own result, distinct from the plain failure
    // given for OLD and DIR.
    EXPECT_EQ(create("ARC", true), creation::archive);
    EXPECT_EQ(read_file(scratch / "ARC"), "archive");
    EXPECT_EQ(create("DIR", true), creation::failed);
}

}  // namespace
}  // namespace tol
