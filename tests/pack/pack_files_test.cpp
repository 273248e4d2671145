// The packer's file-level work, called directly: the archive's path, the
// file nobody sees until it is linked in, the stub, the inputs and the
// checksums.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pack/archive_builder.h"
#include "pack/archive_target.h"
#include "pack/crc32.h"
#include "pack/inputs.h"
#include "pack/packer.h"
#include "pack/stub.h"
#include "platform/byte_stream.h"
#include "platform/fatal_error.h"
#include "platform/file.h"
#include "tests/support/capture_sink.h"
#include "tests/support/integrity_trailer.h"
#include "tests/support/program_runner.h"
#include "format/stub_size.h"

namespace tol::pack {
namespace {

namespace fs = std::filesystem;
using writer::bytes;

std::string file_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// The bytes of a stub that records `recorded` as its size, `size` long,
// with the record at `at` (cut short where it runs past the end).
bytes stub_bytes(std::size_t size, std::uint32_t recorded, std::size_t at = 100) {
    // The floor of 200 bytes keeps room for a record at the default offset 100. A smaller size
    // still gives 200 bytes, so the recorded size would not match the file's length unless it were
    // 200 too.
    bytes b(std::max<std::size_t>(size, 200), 0x90);
    stub_size_record record{};
    std::memcpy(record.marker, stub_size_marker, sizeof stub_size_marker);
    record.size = recorded;
    // The offset must not lie past the buffer's end, or the subtraction wraps and the copy
    // overruns. Size 5000 and offset 4990 leave ten bytes, so no more than ten of the record are
    // copied.
    std::memcpy(b.data() + at, &record, std::min(sizeof record, b.size() - at));
    return b;
}

// The pieces are random and the measure is a bit by bit computation over the whole string, so the
// state carried from one update to the next is tested at many offsets.
TEST(crc32, MatchesTheBitwiseCrcInAnyPieces) {
    std::mt19937 rng(5);
    for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 63u, 1000u, 65537u}) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        crc32 crc;
        // Size 0 makes no update at all, so there the value of a fresh object is compared with the
        // checksum of an empty string.
        for (std::size_t at = 0; at < size;) {
            // Each piece is 1 to 20 bytes, never 0, so the loop always moves on; the minimum cuts
            // the last piece to what is left.
            const std::size_t piece = std::min<std::size_t>(size - at, 1 + rng() % 20);
            crc.update(reinterpret_cast<const unsigned char*>(data.data()) + at, piece);
            at += piece;
        }
        EXPECT_EQ(crc.value(), test::crc32_bitwise(data)) << size;
    }
}

// GoogleTest builds a new fixture object for each test, so every test works in a scratch directory
// of its own and may reuse names such as old or archive.
class pack_files_test : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void put(const std::string& name, std::string_view contents) const { test::write_file(dir_ / name, contents); }

    test::scratch_dir dir_;
};

TEST_F(pack_files_test, TrailerHoldsTheChecksumsTheHeadersTheLengthTheCountItsOwnCrcAndTheMarker) {
    for (const std::vector<std::string>& contents :
         std::vector<std::vector<std::string>>{{}, {""}, {"one"}, {"a", "bb", std::string(70000, 'c')}}) {
        tol::integrity_trailer trailer;
        std::vector<std::string> headers;
        for (const std::string& c : contents) {
            headers.push_back("head of " + c.substr(0, 4));
            trailer.contents.push_back(test::crc32_bitwise(c));
            trailer.headers.push_back(test::crc32_bitwise(headers.back()));
        }
        trailer.archive_length = 12345;
        const int fd = ::open(path("t").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        {
            // The test owns the descriptor: archive_output lives only in this scope, and the close
            // after it is the test's own.
            archive_output out(fd, "t");
            write_integrity_trailer(out, trailer);
        }
        ::close(fd);
        // The expected bytes are computed from the raw contents and headers, not from the trailer
        // struct filled above, so a mistake in either way of building them shows as a difference.
        EXPECT_EQ(test::read_file(dir_ / "t"), file_of(test::integrity_trailer(contents, headers, 12345))) << contents.size();
    }
}

TEST_F(pack_files_test, StubsAreTakenOnlyWhenTheyRecordTheirOwnSize) {
    const bytes good = stub_bytes(5000, 5000);
    test::write_file(dir_ / "good", good);
    // A sound stub with an archive appended: the record still says 5000 but the file is longer,
    // which is how a finished self-extracting archive is told from a bare stub.
    bytes old_sfx = stub_bytes(5000, 5000);
    const std::string archive = "Tolvane10\x0e\0\0\0P";
    old_sfx.insert(old_sfx.end(), archive.begin(), archive.end());
    test::write_file(dir_ / "old-sfx", old_sfx);
    test::write_file(dir_ / "wrong", stub_bytes(5000, 4999));
    put("no-marker", std::string(5000, 'x'));
    put("empty", "");
    fs::create_directory(dir_ / "dir");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // The name holds an escape character, which the refusal must show as ^[ and not pass on raw.
    // The record says 199 for a file of 200 bytes, so a refusal with the name in it is sure to be
    // due.
    const std::string shown = path("esc\x1b");
    test::write_file(shown, stub_bytes(200, 199));
    // The record read in two pieces; cut off by the end of the file.
    const bytes split = stub_bytes(200000, 200000, (1 << 16) - 5);
    // The record starts at 65536 - 5 = 65531, so its first five bytes lie before the 64 KiB mark
    // and the rest after it. A search that looked at each 64 KiB block alone would miss it.
    test::write_file(dir_ / "split", split);
    test::write_file(dir_ / "cut-record", stub_bytes(5000, 5000, 4990));
    // Too large to be read at all, and one that records another size: the
    // 2 GB are never read.
    test::write_file(dir_ / "large", stub_bytes(1000, largest_stub_size + 1));
    // Growing the file to the size it records leaves the upper limit as the only reason to refuse
    // it.
    ASSERT_EQ(::truncate(path("large").c_str(), largest_stub_size + 1), 0);
    test::write_file(dir_ / "sparse", stub_bytes(1000, 1000));
    ASSERT_EQ(::truncate(path("sparse").c_str(), 2000000000), 0);
    struct stub_case {
        std::string name;
        std::string refusal;  // empty: taken
    };
    const std::vector<stub_case> cases = {
        {path("good"), ""},
        {path("split"), ""},
        {path("cut-record"), "tolpack: " + path("cut-record") + ": not a tolsfx stub\n"},
        {path("large"), "tolpack: " + path("large") + ": not a tolsfx stub\n"},
        {path("sparse"), "tolpack: " + path("sparse") + ": not a tolsfx stub\n"},
        {path("old-sfx"), "tolpack: " + path("old-sfx") + ": not a tolsfx stub\n"},
        {path("wrong"), "tolpack: " + path("wrong") + ": not a tolsfx stub\n"},
        {path("no-marker"), "tolpack: " + path("no-marker") + ": not a tolsfx stub\n"},
        {path("empty"), "tolpack: " + path("empty") + ": not a tolsfx stub\n"},
        {path("dir"), "tolpack: " + path("dir") + ": not a tolsfx stub\n"},
        // Opened without blocking: no writer ever comes.
        {path("fifo"), "tolpack: " + path("fifo") + ": not a tolsfx stub\n"},
        {path("missing"), "tolpack: cannot read the stub " + path("missing") + ": No such file or directory\n"},
        {shown, "tolpack: " + path("esc^[") + ": not a tolsfx stub\n"},
    };
    for (const stub_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> refusals;
        const bytes got = read_stub(c.name, refusals);
        if (c.refusal.empty()) {
            EXPECT_TRUE(refusals.empty());
            // Only two of the cases are taken, so the name tells which bytes to expect. Comparing
            // inside EXPECT_TRUE keeps a failure from printing up to 200000 bytes.
            EXPECT_TRUE(got == (c.name == path("split") ? split : good));
        } else {
            EXPECT_EQ(refusals, std::vector<std::string>{c.refusal});
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(pack_files_test, TheArchivePathIsCheckedWithoutFollowingLinks) {
    put("archive", "Tolvane10\x0e\0\0\0P");
    bytes sfx = stub_bytes(300, 300);
    const std::string archive = "Tolvane10\x0e\0\0\0P";
    sfx.insert(sfx.end(), archive.begin(), archive.end());
    test::write_file(dir_ / "sfx", sfx);
    put("text", "a letter\n");
    // These four bytes are the start of an archive's marker, so a comparison that stopped at the
    // file's end would wrongly accept them.
    put("short", "Tolv");
    fs::create_directory(dir_ / "dir");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // Both targets are relative and resolve in the scratch directory. The first leads to a file
    // that is no archive, so accepting link without force proves that the link's target is not
    // examined.
    fs::create_symlink("text", dir_ / "link");
    fs::create_symlink("nowhere", dir_ / "dangling");
    const std::string not_regular = ": not a regular file\n";
    const std::string not_archive = ": exists and is not an archive (use --force to replace it)\n";
    struct target_case {
        std::string name;
        bool force;
        std::string refusal;  // empty: may be written
    };
    // Force lifts only the refusal of a regular file that is not an archive; directories, pipes
    // and devices are refused with it too.
    const std::vector<target_case> cases = {
        {"new", false, ""},
        {"archive", false, ""},
        {"sfx", false, ""},
        {"link", false, ""},
        {"dangling", false, ""},
        {"text", false, not_archive},
        {"short", false, not_archive},
        {"text", true, ""},
        {"dir", false, not_regular},
        {"dir", true, not_regular},
        {"fifo", true, not_regular},
        {"/dev/null", true, not_regular},
        {"dir/", false, not_regular},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.name + (c.force ? " forced" : ""));
        const std::string full = c.name.starts_with('/') ? c.name : path(c.name);
        std::vector<std::string> refusals;
        const archive_target target(full, c.force, refusals);
        if (c.refusal.empty())
            EXPECT_TRUE(refusals.empty()) << refusals.front();
        else
            EXPECT_EQ(refusals, std::vector<std::string>{"tolpack: " + full + c.refusal});
    }
}

TEST_F(pack_files_test, NothingIsSeenUntilTheCommitWhichKeepsTheOldModeAndReplacesLinks) {
    put("old", "Tolvane10\x0e\0\0\0P");
    // Set explicitly, since the umask may have altered the mode the file was created with; the
    // check at the end needs a known 0640.
    ASSERT_EQ(::chmod(path("old").c_str(), 0640), 0);
    put("text", "kept");
    fs::create_symlink("text", dir_ / "link");
    const std::vector<std::string> before = dir_.entries();
    {
        hidden_file abandoned(dir_.path().string(), "x");
        ASSERT_EQ(::write(abandoned.fd(), "data", 4), 4);
        // The listing shows names that begin with a dot, as the test of the named temporary relies
        // on, so an equal listing means that the open file has no name at all.
        EXPECT_EQ(dir_.entries(), before);
    }
    EXPECT_EQ(dir_.entries(), before);

    // fresh has to come last: each round checks before its commit that fresh does not exist yet,
    // which would fail once it had been linked in.
    for (const char* name : {"old", "link", "fresh"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> refusals;
        const archive_target target(path(name), false, refusals);
        ASSERT_TRUE(refusals.empty());
        hidden_file file(target.directory(), target.shown());
        ASSERT_EQ(::write(file.fd(), "new!", 4), 4);
        EXPECT_EQ(fs::exists(dir_ / "fresh"), false);
        target.commit(file, false);
        file.close();
        EXPECT_EQ(test::read_file(dir_ / name), "new!");
    }
    // The new archive took the place of the link itself; had the write gone through the link, this
    // file would hold new! instead.
    EXPECT_EQ(test::read_file(dir_ / "text"), "kept");
    EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
    struct stat st {};
    ASSERT_EQ(::stat(path("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"fresh", "link", "old", "text"}));
}

TEST_F(pack_files_test, WithoutUnnamedFilesANamedTemporaryIsRemovedOrRenamed) {
    put("old", "Tolvane10 old");
    {
        // An empty list of link methods leaves the hidden file no way to be linked in later, so it
        // gets a name from the start.
        hidden_file abandoned(dir_.path().string(), "x", {});
        ASSERT_EQ(::write(abandoned.fd(), "data", 4), 4);
        const std::vector<std::string> during = dir_.entries();
        // Stops here if the count is wrong, as the next lines index the list. The dot sorts before
        // the o of old, so the temporary comes first.
        ASSERT_EQ(during.size(), 2u);
        EXPECT_TRUE(during[0].starts_with(".tolpack-")) << during[0];
        // The prefix .tolpack- has 9 characters, so 15 leaves 6 for the rest of the name.
        EXPECT_EQ(during[0].size(), 15u);
    }
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"old"});
    std::vector<std::string> refusals;
    const archive_target target(path("old"), false, refusals);
    hidden_file file(target.directory(), target.shown(), {});
    ASSERT_EQ(::write(file.fd(), "new!", 4), 4);
    target.commit(file, false);
    file.close();
    EXPECT_EQ(test::read_file(dir_ / "old"), "new!");
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"old"});
}

// Each way of linking an unnamed file in, alone (as where the privilege or
// /proc is missing), and none (a named temporary): an existing archive is
// replaced and a new one made, with nothing else left in the directory.
TEST_F(pack_files_test, EachWayOfLinkingReplacesAnArchiveAndMakesANewOne) {
    using method = hidden_file::link_method;
    const struct {
        const char* label;
        std::initializer_list<method> methods;
        bool unnamed;
    } cases[] = {
        {"descriptor", {method::descriptor}, true},
        {"proc link", {method::proc_link}, true},
        {"named temporary", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Written anew in each round: the commit before left new! in it, which does not begin like
        // an archive and would be refused without force.
        put("old", "Tolvane10 old");
        for (const char* name : {"old", "fresh"}) {
            std::vector<std::string> refusals;
            const archive_target target(path(name), false, refusals);
            ASSERT_TRUE(refusals.empty());
            hidden_file file(target.directory(), target.shown(), c.methods);
            // GTEST_SKIP returns from the whole test, so the rounds after this one do not run
            // either.
            if (c.unnamed && !file.unnamed()) GTEST_SKIP() << "this file system has no unnamed files";
            EXPECT_EQ(file.unnamed(), c.unnamed);
            ASSERT_EQ(::write(file.fd(), "new!", 4), 4);
            target.commit(file, false);
            file.close();
            EXPECT_EQ(test::read_file(dir_ / name), "new!");
        }
        EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"fresh", "old"}));
        fs::remove(dir_ / "fresh");
    }
}

// Standard error's sink that runs `on_progress` at the first progress line
// ("\rNAME  20%"), when the packer has read the first megabyte of a member.
class progress_sink final : public byte_sink {
public:
    explicit progress_sink(std::function<void()> on_progress) : on_progress_(std::move(on_progress)) {}
    // Everything the packer writes here is dropped. The test looks at one write at a time, so a
    // progress line sets off the change only if its percent sign ends that write.
    void write(const unsigned char* data, std::size_t size) override {
        if (!done_ && std::string_view(reinterpret_cast<const char*>(data), size).ends_with('%')) {
            // Set before the call, so that a write made from within the callback, or after one
            // that threw, does not run it again.
            done_ = true;
            on_progress_();
        }
    }

private:
    std::function<void()> on_progress_;
    bool done_ = false;
};

// A member whose size or modification time changes while it is read stops
// the run; the old archive stays as it was and nothing else is left.
TEST_F(pack_files_test, AFileChangedWhileItIsReadIsReportedAndNothingIsWritten) {
    const std::string big = path("big");
    // Each change runs from inside the packer's own progress output, at a known point of the read,
    // so no second thread or timing is needed.
    const struct {
        const char* label;
        bool store_only;
        std::function<void()> change;
        unsigned jobs = 1;
    } cases[] = {
        {"unchanged", false, [] {}},
        {"shrunk", false, [&] { ASSERT_EQ(::truncate(big.c_str(), 1 << 20), 0); }},
        {"shrunk, on two threads", false, [&] { ASSERT_EQ(::truncate(big.c_str(), 1 << 20), 0); }, 2},
        {"shrunk, stored", true, [&] { ASSERT_EQ(::truncate(big.c_str(), 1 << 20), 0); }},
        {"grown, stored", true,
         [&] {
             const unique_fd fd(::open(big.c_str(), O_WRONLY | O_APPEND));
             ASSERT_EQ(::write(fd.get(), "more", 4), 4);
         }},
        {"rewritten in place", false,
         [&] {
             // Offset 3145728 lies inside the 5 MiB file, so one byte changes while the size stays
             // and only the modification time can give it away.
             const unique_fd fd(::open(big.c_str(), O_WRONLY));
             ASSERT_EQ(::pwrite(fd.get(), "!", 1, 3 << 20), 1);
             // A time of its own, whatever the clock's granularity.
             const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(::futimens(fd.get(), times), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text;
        // Numbers and spaces until there are at least 5242880 bytes: i = 13 gives 102947 % 100003
        // = 2944. The product wraps for large i, which unsigned arithmetic allows.
        for (unsigned i = 0; text.size() < (5 << 20); ++i) text += std::to_string(i * 7919 % 100003) + ' ';
        put("big", text);
        put("old.tol", "Tolvane10 the old archive");
        pack_request request;
        request.archive = path("old.tol");
        request.inputs.files = {big};
        request.store_only = c.store_only;
        request.jobs = c.jobs;
        // The changes hang on the progress line, so without this no case would change the file.
        request.show_progress = true;
        // The plan is made while the file is still whole; the change comes later, during
        // write_archive, and so contradicts what was planned.
        pack_plan plan = plan_pack(request);
        ASSERT_TRUE(plan.refusals.empty());
        test::capture_sink out_sink;
        out_stream out(out_sink, false);
        progress_sink err(c.change);
        memory_source in({});
        const console io{out, err, in};
        std::string error;
        try {
            write_archive(request, plan, io, {});
        } catch (const fatal_error& e) {
            error = e.message();
        }
        EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"big", "old.tol"}));
        if (std::string_view(c.label) == "unchanged") {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(test::read_file(dir_ / "old.tol") != "Tolvane10 the old archive");
        } else {
            EXPECT_EQ(error, "tolpack: " + big + ": changed while it was read\n");
            EXPECT_TRUE(test::read_file(dir_ / "old.tol") == "Tolvane10 the old archive");
        }
    }
}

TEST_F(pack_files_test, EveryInputProblemIsReportedInOnePass) {
    fs::create_directories(dir_ / "d1");
    fs::create_directories(dir_ / "d2");
    put("d1/x", "1");
    put("d2/x", "2");
    put("README", "r");
    // README and readme must be two files, so this test needs a file system that tells letter case
    // apart.
    put("readme", "r");
    put("Tolvane.cat", "c");
    put("ok", "fine");
    put("archive", "Tolvane10\x0e\0\0\0P");
    std::vector<std::string> refusals;
    const archive_target target(path("archive"), false, refusals);
    ASSERT_TRUE(refusals.empty());
    input_request request;
    request.concatenated = true;
    request.displays = {path("ok")};
    request.files = {path("ok"), path("d1/x"), path("d2/x"), path("README"), path("readme"), path("Tolvane.cat"),
                     path("archive"), path("missing")};
    const input_check check = check_inputs(request, target.existing());
    // Refusals come in the order of the operands. For x the first file keeps the name and the
    // second is refused, so x appears once among the accepted inputs.
    EXPECT_EQ(check.refusals,
              (std::vector<std::string>{
                  "tolpack: " + path("d2/x") + ": member name x is also that of " + path("d1/x") + "\n",
                  "tolpack: " + path("Tolvane.cat") +
                      ": cannot be a member name (Tolvane.cat holds the inner archive of a concatenated archive)\n",
                  "tolpack: " + path("archive") + ": is the archive being written\n",
                  "tolpack: cannot read " + path("missing") + ": No such file or directory\n",
              }));
    EXPECT_EQ(check.notes, (std::vector<std::string>{"tolpack: warning: " + path("readme") +
                                                     ": member name readme differs only in letter case from that of " +
                                                     path("README") + " (a DOS extractor writes both to one file)\n"}));
    std::vector<std::string> names;
    for (const checked_input& input : check.inputs) names.push_back(input.member.name + (input.member.display ? "*" : ""));
    // A display member may share a file member's name: it is never written.
    EXPECT_EQ(names, (std::vector<std::string>{"ok*", "ok", "x", "README", "readme"}));
}

TEST_F(pack_files_test, ADirectoryTreeIsPackedSortedWithLinksDevicesAndPipesSkipped) {
    fs::create_directories(dir_ / "tree/sub/deeper");
    fs::create_directories(dir_ / "tree/empty");
    put("tree/b", "b");
    put("tree/a.txt", "a");
    put("tree/sub/c", "c");
    put("tree/sub/deeper/d", "d");
    put("outside", "o");
    fs::create_symlink("../outside", dir_ / "tree/sub/link");
    // Following this link would pack c and d a second time, under tree/dirlink.
    fs::create_directory_symlink("sub", dir_ / "tree/dirlink");
    ASSERT_EQ(::mkfifo(path("tree/fifo").c_str(), 0600), 0);
    struct tree_case {
        std::string operand;
        bool keep_paths;
        std::string prefix;  // of the member names
    };
    const std::string tree = path("tree");
    // A trailing slash on the operand must change neither the member names nor the notes, which
    // could otherwise show a doubled slash.
    for (const tree_case& c : std::vector<tree_case>{{tree, false, "tree/"},
                                                     {tree + "/", false, "tree/"},
                                                     {tree, true, tree.substr(1) + "/"}}) {
        SCOPED_TRACE(c.operand);
        input_request request;
        request.recursive = true;
        request.keep_paths = c.keep_paths;
        request.files = {c.operand};
        const input_check check = check_inputs(request, std::nullopt);
        std::vector<std::string> names;
        for (const checked_input& input : check.inputs) names.push_back(input.member.name);
        if (c.keep_paths) {
            // An absolute path is no member name.
            EXPECT_EQ(check.refusals.size(), 4u);
            EXPECT_TRUE(names.empty());
        } else {
            EXPECT_TRUE(check.refusals.empty());
            EXPECT_EQ(names, (std::vector<std::string>{c.prefix + "a.txt", c.prefix + "b", c.prefix + "sub/c",
                                                       c.prefix + "sub/deeper/d"}));
        }
        EXPECT_EQ(check.notes, (std::vector<std::string>{"tolpack: " + tree + "/dirlink: skipped, a symbolic link\n",
                                                         "tolpack: " + tree + "/fifo: skipped, not a regular file\n",
                                                         "tolpack: " + tree + "/sub/link: skipped, a symbolic link\n"}));
    }
    // An archive inside the tree is passed over, not refused.
    put("tree/sub/tree.tol", "Tolvane10");
    std::vector<std::string> refusals;
    const archive_target inside(path("tree/sub/tree.tol"), false, refusals);
    input_request walk_request;
    walk_request.recursive = true;
    walk_request.files = {tree};
    const input_check walked = check_inputs(walk_request, inside.existing());
    EXPECT_TRUE(walked.refusals.empty());
    EXPECT_EQ(walked.notes.back(), "tolpack: " + tree + "/sub/tree.tol: skipped, the archive being written\n");
    EXPECT_EQ(walked.inputs.size(), 4u);
    // Without -r a directory is refused.
    input_request plain;
    plain.files = {tree};
    EXPECT_EQ(check_inputs(plain, std::nullopt).refusals,
              std::vector<std::string>{"tolpack: " + tree + ": is a directory\n"});
}

TEST(file_list, NamesByLineOrByNul) {
    // Empty lines are passed over, spaces belong to the name, and -d is a plain name here, not an
    // option.
    EXPECT_EQ(split_file_list("a\nb c\n\n-d\n", false), (std::vector<std::string>{"a", "b c", "-d"}));
    EXPECT_EQ(split_file_list("last", false), std::vector<std::string>{"last"});
    // The length is given because a string_view made from the literal alone would end at the first
    // NUL, after 3 bytes. The seven bytes are a, line feed, b, NUL, c, NUL, NUL; the empty name
    // between the last two is dropped.
    EXPECT_EQ(split_file_list(std::string_view("a\nb\0c\0\0", 7), true), (std::vector<std::string>{"a\nb", "c"}));
    EXPECT_TRUE(split_file_list("", false).empty());
}

}  // namespace
}  // namespace tol::pack
