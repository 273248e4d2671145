// Archives from strangers: truncated anywhere, lengths and end offsets that
// lie, and member names that try to leave the extraction directory. Each
// case states the exact output, message and exit code of tolex and tolist.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostile/hostile_fixture.h"
#include "tests/support/archive_writer.h"

namespace tol::test {
namespace {

namespace w = writer;
using namespace std::string_literals;
using names = std::vector<std::string>;

const std::string damaged = "Archive arc.tol is damaged\n";
const std::string epoch = "Thu Jan 01 00:00:00 1970\n";

class hostile_archive : public hostile_fixture {
protected:
    void SetUp() override {
        hostile_fixture::SetUp();
        const char* tz = std::getenv("TZ");
        saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_tz_)
            ::setenv("TZ", saved_tz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        hostile_fixture::TearDown();
    }

    // The lister's line for a member stamped 0: name padded to 14, length in
    // 7 columns, the 12-character kind column, the time text.
    static std::string listed(const std::string& name, long length, const std::string& kind = std::string(12, ' ')) {
        char head[200];
        std::snprintf(head, sizeof head, "%-14s %7ld bytes ", name.c_str(), length);
        return crlf(head + kind + " " + epoch);
    }
    static std::string heading() { return crlf("TL Archive file arc.tol \n"); }

private:
    std::optional<std::string> saved_tz_;
};

const w::bytes hello = w::to_bytes("hello\n");
const w::bytes world = w::to_bytes("world\n");

w::archive two_stored() { return archive_of({w::stored_file("a", hello), w::stored_file("b", world)}); }

// ---------------------------------------------------------------- truncation

// Two stored members, 48 bytes: the header (14), "a" (17: 11 of entry header
// and 6 of data) and "b" with its entry header at 31 to 41 and its data at
// 42 to 47. Cut anywhere in b's entry header, both programs stop with the
// damaged-archive message after handling a.
TEST_F(hostile_archive, CutInsideAnEntryHeader) {
    ASSERT_EQ(w::build(two_stored()).size(), 48u);
    const struct {
        std::size_t size;
        const char* where;
    } cuts[] = {{31, "before the entry header"}, {33, "inside the time stamp"}, {37, "inside the stored length"},
                {39, "before the name line"},    {40, "inside the name line"},  {41, "before the entry code"}};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.where);
        w::archive a = two_stored();
        a.truncate_to = cut.size;
        put_archive(a);
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{1, banner_on_stdout(), damaged}));
        EXPECT_EQ(extracted(), names{"a"});
        EXPECT_EQ(read_file("a"), "hello\n");
        EXPECT_EQ(tolist({"arc.tol"}), (outcome{1, heading() + listed("a", 6), damaged}));
        std::filesystem::remove("a");
    }
}

// Cut inside stored member data: the extractor writes what there is and
// stops; the lister never reads member data and lists the archive whole.
TEST_F(hostile_archive, CutInsideStoredMemberData) {
    w::archive a = two_stored();
    a.truncate_to = 44;
    put_archive(a);
    EXPECT_EQ(tolex({"arc.tol"}), (outcome{1, banner_on_stdout(), damaged}));
    EXPECT_EQ(extracted(), (names{"a", "b"}));
    EXPECT_EQ(read_file("b"), "wo");
    EXPECT_EQ(tolist({"arc.tol"}), (outcome{0, heading() + listed("a", 6) + listed("b", 6), ""}));
}

// Cut inside compressed member data: the data stops while it is copied to
// the temporary file, before the destination is opened.
TEST_F(hostile_archive, CutInsideCompressedMemberData) {
    w::bytes text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<unsigned char>("abcdefg\n"[i * 7 % 8]));
    w::archive a = archive_of({w::compressed_file("c", text)});
    const std::size_t full = w::build(a).size();
    a.truncate_to = full - 100;
    put_archive(a);
    EXPECT_EQ(tolex({"arc.tol"}), (outcome{1, banner_on_stdout(), damaged}));
    const names temps = temp_files();
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(extracted(), temps);  // no file "c"
    const w::bytes& data = a.members[0].data;
    EXPECT_EQ(read_file(temps[0]), std::string(data.begin(), data.end() - 100));
}

// ------------------------------------------------------- lengths that lie

// A stored length of 0x7FFFFFFF over five bytes of data: the copy ends at the
// end of the file, never past it. A member that is passed over is skipped by
// a forward seek whose position, taken as a signed 32-bit offset, comes out
// negative and so below the reading limit: the next entry header is then
// missing.
TEST_F(hostile_archive, StoredLengthOfMaxInt) {
    const w::bytes five = w::to_bytes("hello");
    for (const unsigned char code : {'N', 'L'}) {
        SCOPED_TRACE(code);
        w::member m{"big", code, 0, five, 0x7FFFFFFF, true};
        put_archive(archive_of({m}));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{1, banner_on_stdout(), damaged}));
        if (code == 'N') {
            EXPECT_EQ(extracted(), names{"big"});
            EXPECT_EQ(read_file("big"), "hello");
            std::filesystem::remove("big");
        } else {
            const names temps = temp_files();
            ASSERT_EQ(temps.size(), 1u);
            EXPECT_EQ(extracted(), temps);
            EXPECT_EQ(read_file(temps[0]), "hello");
            std::filesystem::remove(temps[0]);
        }
        EXPECT_EQ(tolex({"arc.tol", "zzz"}), (outcome{1, banner_on_stdout(), damaged}));
        EXPECT_EQ(extracted(), names{});
        EXPECT_EQ(tolist({"arc.tol"}),
                  (outcome{1, heading() + listed("big", 2147483647, code == 'L' ? "(compressed)" : std::string(12, ' ')),
                           damaged}));
    }
}

// A negative stored length is damage, found as the entry header is read:
// nothing of that member is written, listed or skipped backwards over.
TEST_F(hostile_archive, NegativeStoredLength) {
    for (const std::int32_t length : {-1, -6, INT32_MIN}) {
        SCOPED_TRACE(length);
        w::member bad = w::stored_file("neg", hello);
        bad.stored_length = length;
        put_archive(archive_of({w::stored_file("a", hello), bad, w::stored_file("after", world)}));
        EXPECT_EQ(tolex({"-v", "arc.tol"}), (outcome{1, banner_on_stdout() + crlf("a " + epoch), damaged}));
        EXPECT_EQ(extracted(), names{"a"});
        EXPECT_EQ(tolist({"arc.tol"}), (outcome{1, heading() + listed("a", 6), damaged}));
        std::filesystem::remove("a");
    }
}

// An end offset past the end of the file: after the last member the walk
// looks for another entry header and finds the file's end.
TEST_F(hostile_archive, EndOffsetPastTheEndOfTheFile) {
    for (const std::int32_t end : {1000, 0x7FFFFFFF}) {
        SCOPED_TRACE(end);
        const w::archive a = archive_of({w::stored_file("a", hello)}, end);
        put_archive(a);
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{1, banner_on_stdout(), damaged}));
        EXPECT_EQ(read_file("a"), "hello\n");
        EXPECT_EQ(tolist({"arc.tol"}), (outcome{1, heading() + listed("a", 6), damaged}));
        std::filesystem::remove("a");
    }
}

// An end offset at or before the first entry: no members at all.
TEST_F(hostile_archive, EndOffsetBeforeTheFirstEntry) {
    for (const std::int32_t end : {14, 0, -5, INT32_MIN}) {
        SCOPED_TRACE(end);
        put_archive(archive_of({w::stored_file("a", hello)}, end));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{0, banner_on_stdout(), ""}));
        EXPECT_EQ(extracted(), names{});
        EXPECT_EQ(tolist({"arc.tol"}), (outcome{0, heading(), ""}));
    }
}

// ------------------------------------------------------- entry codes

// A selected member with an entry code outside the four stops the run with
// the code byte itself in the message, a zero byte included (found by the
// fuzzer: the message used to be cut short at that byte, losing its line
// end).
TEST_F(hostile_archive, InvalidEntryCodeIsShownAsItsByte) {
    for (const int code : {0x00, 0x0A, int{'Q'}, int{'l'}, 0xFF}) {
        SCOPED_TRACE(code);
        put_archive(archive_of({w::stored_file("a", hello), w::member{"b", static_cast<unsigned char>(code), 0, world, std::nullopt, true}}));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{1, banner_on_stdout(), "Invalid file code "s + static_cast<char>(code) + "\n"}));
        EXPECT_EQ(extracted(), names{"a"});
        // Not selected, it is passed over without a word.
        EXPECT_EQ(tolex({"arc.tol", "a"}), (outcome{0, banner_on_stdout(), ""}));
        std::filesystem::remove("a");
    }
}

// -------------------------------------------------------------- names

const std::string outside = ": name leads outside the current directory\n";

// Names that would place a file outside the working directory. The
// directory "a" exists, so that "a/../../x" would really resolve; ".." and
// "../x" would land in the scratch directory, "/x" and "//x" at the root;
// "..\x", "\x" and "C:x" are plain names here but leave the directory where
// '\' separates and a letter and ':' name a drive.
TEST_F(hostile_archive, UnsafeNamesAreSkippedOneLineEach) {
    std::filesystem::create_directory("a");
    ASSERT_FALSE(std::filesystem::exists("/x"));
    const std::string unsafe[] = {"../x", "a/../../x", "..", "/x", "//x", "..\\x", "\\x", "C:x", "z:x", "a/..", "a\\..\\..\\x"};
    for (const std::string& name : unsafe) {
        SCOPED_TRACE(name);
        put_archive(archive_of({w::stored_file(name, w::to_bytes("evil\n")), w::stored_file("safe", hello)}));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{0, banner_on_stdout(), "Skipping " + name + outside}));
        EXPECT_EQ(extracted(), (names{"a", "safe"}));
        EXPECT_EQ(read_file("safe"), "hello\n");
        EXPECT_EQ(scratch_.entries(), names{"work"});
        EXPECT_TRUE(std::filesystem::is_empty("a"));
        EXPECT_FALSE(std::filesystem::exists("/x"));
        std::filesystem::remove("safe");
    }
}

// The name that is checked is the name that would be opened: a zero byte
// ends the name the system sees, so whatever follows it is never checked
// and the member is refused.
TEST_F(hostile_archive, NamesWithAZeroByteAreSkipped) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {{"x\0y"s, "x"}, {"ok\0/../../evil"s, "ok"}, {"..\0"s, ".."}, {"\0/etc/passwd"s, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        put_archive(archive_of({w::stored_file(c.name, w::to_bytes("evil\n")), w::stored_file("safe", hello)}));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{0, banner_on_stdout(), "Skipping " + c.shown + ": name holds a zero byte\n"}));
        EXPECT_EQ(extracted(), names{"safe"});
        std::filesystem::remove("safe");
    }
}

// All of them in one archive, with verbose on and with targets: one line
// each on standard error, no verbose line and no prompt for any of them,
// whatever their entry code, and every safe member extracted.
TEST_F(hostile_archive, UnsafeNamesAmongOtherMembers) {
    std::vector<w::member> members;
    members.push_back(w::stored_file("first", hello));
    for (const std::string name : {"../x", "..", "/x", "//x", "..\\x", "\\x", "C:x"})
        members.push_back(w::stored_file(name, w::to_bytes("evil\n")));
    members.push_back(w::compressed_file("../packed", hello));
    members.push_back(w::member{"../badcode", 'Q', 0, hello, std::nullopt, true});
    members.push_back(w::stored_file("x\0y"s, hello));
    members.push_back(w::compressed_file("last", world));
    put_archive(archive_of(members));
    std::filesystem::create_directory("../x");  // would make a prompt if it were looked at

    const std::string all_skipped = "Skipping ../x" + outside + "Skipping .." + outside + "Skipping /x" + outside +
                                    "Skipping //x" + outside + "Skipping ..\\x" + outside + "Skipping \\x" + outside +
                                    "Skipping C:x" + outside + "Skipping ../packed" + outside +
                                    "Skipping ../badcode" + outside + "Skipping x: name holds a zero byte\n";
    EXPECT_EQ(tolex({"-v", "arc.tol"}),
              (outcome{0, banner_on_stdout() + crlf("first " + epoch + "last " + epoch), all_skipped}));
    EXPECT_EQ(extracted(), (names{"first", "last"}));
    EXPECT_EQ(read_file("last"), "world\n");
    EXPECT_EQ(scratch_.entries(), (names{"work", "x"}));
    EXPECT_TRUE(std::filesystem::is_empty("../x"));

    EXPECT_EQ(tolex({"-v", "arc.tol", ".."}),
              (outcome{0, banner_on_stdout(),
                       "Skipping ../x" + outside + "Skipping .." + outside + "Skipping ..\\x" + outside +
                           "Skipping ../packed" + outside + "Skipping ../badcode" + outside}));
    EXPECT_EQ(tolex({"arc.tol", ""}), (outcome{0, banner_on_stdout(), all_skipped}));
}

// Names that only look like climbing out are ordinary names and are
// extracted: no over-eager filter turns them into something else.
TEST_F(hostile_archive, NamesThatMerelyLookDangerous) {
    const names look_alike = {"...", "....", "..a", "a..", "a..b", ".x", "C", "1:x", ":x", "ab:c"};
    std::vector<w::member> members;
    for (const std::string& name : look_alike) members.push_back(w::stored_file(name, w::to_bytes(name + "\n")));
    put_archive(archive_of(members));
    EXPECT_EQ(tolex({"arc.tol"}), (outcome{0, banner_on_stdout(), ""}));
    names sorted = look_alike;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(extracted(), sorted);
    for (const std::string& name : look_alike) EXPECT_EQ(read_file(name), name + "\n");

    // A separator after "./" is an empty component, not a leading one: the
    // file stays in the working directory, under the name the system makes
    // of it.
    for (const std::string& name : look_alike) std::filesystem::remove(name);
    put_archive(archive_of({w::stored_file("./\\y", hello), w::stored_file(".//z", world)}));
    EXPECT_EQ(tolex({"arc.tol"}), (outcome{0, banner_on_stdout(), ""}));
    EXPECT_EQ(extracted(), (names{"\\y", "z"}));
    EXPECT_EQ(scratch_.entries(), names{"work"});
}

// Display members are never written to a file, so their names are not
// checked: they are shown like any other.
TEST_F(hostile_archive, DisplayMembersWithUnsafeNamesAreShown) {
    put_archive(archive_of({w::stored_display("../note", w::to_bytes("stored\n")),
                                       w::compressed_display("/note", w::to_bytes("packed\n"))}));
    EXPECT_EQ(tolex({"arc.tol"}), (outcome{0, banner_on_stdout() + crlf("stored\npacked\n"), ""}));
    EXPECT_EQ(extracted(), names{});
}

// The inner archive of a concatenated archive is a member like any other: an
// unsafe name gives no inner archive file, and the inner archive's own
// members are checked as well.
TEST_F(hostile_archive, ConcatenatedArchivesAndUnsafeNames) {
    const w::bytes inner = w::build(archive_of({w::stored_file("../x", hello), w::stored_file("safe", world)}));
    w::archive outer = w::concatenated(inner, false);
    outer.members[0].name = "../Tolvane.cat";
    put_archive(outer);
    EXPECT_EQ(tolex({"arc.tol"}),
              (outcome{1, banner_on_stdout(),
                       "Skipping ../Tolvane.cat" + outside +
                           "arc.tol: the first member of this concatenated archive gives no inner archive file\n"}));
    EXPECT_EQ(extracted(), names{});
    EXPECT_EQ(scratch_.entries(), names{"work"});

    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        put_archive(w::concatenated(inner, compressed));
        EXPECT_EQ(tolex({"arc.tol"}), (outcome{0, banner_on_stdout(), "Skipping ../x" + outside}));
        EXPECT_EQ(extracted(), names{"safe"});
        EXPECT_EQ(scratch_.entries(), names{"work"});
        std::filesystem::remove("safe");
    }
}

}  // namespace
}  // namespace tol::test
