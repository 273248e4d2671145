/*
 * Runs member extraction on small archives built in a scratch directory and checks the files,
 * console output, messages and archive positions that result. The fixture's walk() drives the
 * member loop directly and records what each callback sees, while run() in the derived fixture
 * goes through the whole archive extractor, including inner archives and file times. The current
 * directory and the time zone belong to the process, so the fixture sets both before each test and
 * restores them after it. Several tests walk more than once in the same directory, where files
 * left by one walk decide whether the next one prompts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "extract/archive_extractor.h"
#include "extract/member_extractor.h"
#include "format/archive.h"
#include "platform/fatal_error.h"
#include "tests/support/memory_console.h"
#include "tests/support/program_runner.h"
#include "tests/support/fixtures.h"
#include "tests/support/archive_writer.h"

namespace tol {
namespace {

namespace fs = std::filesystem;
using test::archive_of;
using test::memory_console;
using writer::bytes;
using writer::to_bytes;

constexpr std::int32_t stamp_1993 = test::winter_1993.stamp;
const std::string time_text_1993 = std::string(test::winter_1993.text) + "\n";

std::string verbose_line(const std::string& name) { return name + " " + time_text_1993; }
using test::prompt;

// Changes only the code byte of its own copy; name, data and time stamp stay as the writer made
// them, so the entry can still be stepped over by its length.
writer::member with_code(writer::member m, unsigned char code) {
    m.code = code;
    return m;
}

// What one walk over an archive's entries produced.
struct walk_result {
    // One element per callback, with nullopt for a member that was not extracted. After a fatal
    // error the lists hold only the members finished before it.
    std::vector<std::optional<destination>> results;
    std::vector<std::string> names;            // member_name() after each call
    std::vector<std::int32_t> stamps;          // member_time_stamp() after each call
    std::vector<std::int64_t> positions;       // archive position after each call
    // Computed from the writer's entry sizes and not from the reader, so equality with positions
    // shows that each call stopped exactly at the next entry. The sums take no account of
    // truncate_to.
    std::vector<std::int64_t> entry_ends;      // where each entry ends in the archive
    std::optional<std::string> fatal;          // the message of a fatal error
    std::string out;
    std::string err;
};

// Every test runs in a directory of its own: "cwd" is the current
// directory, its parent holds nothing else but the archives, so a file
// written outside the current directory shows up there.
class extract_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::create_directory(root_ / "cwd"));
        ASSERT_TRUE(fs::create_directory(root_ / "archives"));
        // The value is copied before setenv runs, because the returned pointer may not stay valid
        // once the variable is changed. UTC makes the dates in verbose lines the same on each
        // machine.
        char* old_tz = std::getenv("TZ");
        if (old_tz != nullptr) saved_tz_ = old_tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        saved_cwd_ = fs::current_path();
        fs::current_path(cwd());
    }
    void TearDown() override {
        fs::current_path(saved_cwd_);
        // A variable that was not set has to be removed again, since an empty TZ is not the same
        // as none.
        if (saved_tz_)
            ::setenv("TZ", saved_tz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    fs::path cwd() const { return root_ / "cwd"; }
    std::vector<std::string> cwd_entries() const {
        return test::entry_names(cwd());
    }
    std::vector<std::string> root_entries() const { return root_.entries(); }

    // Puts the archive beside the current directory, so that listings of cwd show only extracted
    // files. The path is the same for each call, and a later archive replaces the earlier one.
    fs::path write_archive(const writer::archive& a) {
        const fs::path path = root_ / "archives" / "test.tol";
        test::write_file(path, writer::build(a));
        return path;
    }

    // Drives extract_member over the entries of a plain archive through the
    // driver's member loop, recording what each call gave back.
    walk_result walk(const writer::archive& a, std::optional<std::string_view> target, settings options = {},
                     std::string answers = "") {
        walk_result r;
        // The first entry starts right after the archive header, and each end is the previous one
        // plus the entry's full size.
        std::int64_t end = archive_header_size;
        for (const writer::member& m : a.members) {
            end += static_cast<std::int64_t>(writer::entry_bytes(m).size());
            r.entry_ends.push_back(end);
        }
        const fs::path path = write_archive(a);
        memory_console con(std::move(answers));
        auto expander = std::make_unique<lzw_expander>();
        // Compressed members need the string table, so it is allocated before the extractor is
        // given the expander.
        EXPECT_TRUE(expander->allocate_string_table());
        auto members = std::make_unique<member_extractor>(options, con.io(), *expander);
        // The short name is what error messages show, so expected texts do not depend on the
        // scratch directory's path.
        archive_stream archive{input_file(open_file_or_exit(path.c_str(), "rb")), "test.tol"};
        const std::optional<archive_header> header = read_archive_header(archive.file, 0);
        // A function that returns a value cannot ASSERT: fail and return.
        EXPECT_TRUE(header);
        if (!header) return r;
        const std::int32_t limit = reading_limit(0, header->end_offset);
        try {
            // The callback runs after each member, whether extracted or skipped. Name, time stamp
            // and position are read at that moment because the next member changes them.
            extract_members(*members, archive, limit, target, false, [&](std::optional<destination> where) {
                r.results.push_back(where);
                r.names.push_back(members->member_name());
                r.stamps.push_back(members->member_time_stamp());
                r.positions.push_back(archive.file.tell());
            });
        } catch (const fatal_error& e) {
            // Kept as data so that a test can check the message together with what was written
            // before the error. Console output is collected below on both paths.
            r.fatal = e.message();
        }
        r.out = con.out();
        r.err = con.err();
        return r;
    }

    std::string read(const std::string& name) const { return test::read_file(cwd() / name); }
    void create(const std::string& name, std::string_view contents) const { test::write_file(cwd() / name, contents); }

    test::scratch_dir root_;

private:
    fs::path saved_cwd_;
    // Empty when TZ was not set before the test.
    std::optional<std::string> saved_tz_;
};


// ---------------------------------------------------------------------------
// Selection by target

TEST_F(extract_test, TargetIsACaseInsensitivePrefix) {
    const auto a = archive_of({writer::stored_file("README", to_bytes("upper"), stamp_1993),
                               writer::stored_file("REA", to_bytes("short"), stamp_1993),
                               writer::stored_file("readme", to_bytes("lower"), stamp_1993),
                               writer::stored_file("Xread", to_bytes("inside"), stamp_1993),
                               writer::compressed_file("ReadMe.txt", to_bytes("mixed mixed mixed"), stamp_1993)});
    // The prefix has to start the name and fit in it whole: "REA" is shorter than the target and
    // "Xread" holds it only inside, so both are skipped.
    const walk_result r = walk(a, "read");
    ASSERT_FALSE(r.fatal) << *r.fatal;
    const std::vector<std::optional<destination>> expected = {destination::file, std::nullopt, destination::file,
                                                              std::nullopt, destination::file};
    EXPECT_EQ(r.results, expected);
    // Skipped entries must be stepped over in full as well, or the members after them would be
    // read from the wrong place.
    EXPECT_EQ(r.positions, r.entry_ends);
    // The listing is in byte order, where capitals come before small letters.
    EXPECT_EQ(cwd_entries(), (std::vector<std::string>{"README", "ReadMe.txt", "readme"}));
    EXPECT_EQ(read("README"), "upper");
    EXPECT_EQ(read("readme"), "lower");
    EXPECT_EQ(read("ReadMe.txt"), "mixed mixed mixed");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(extract_test, TargetComparesOnlyLettersWithoutCase) {
    // '@' and '`' sit just below 'A' and 'a'; '[' and '{' just above 'Z' and 'z'.
    const auto a = archive_of({writer::stored_file("@x", to_bytes("1")), writer::stored_file("`x", to_bytes("2")),
                               writer::stored_file("[x", to_bytes("3")), writer::stored_file("{x", to_bytes("4")),
                               writer::stored_file("Z1", to_bytes("5")), writer::stored_file("z2", to_bytes("6"))});
    // Folding case by setting bit 0x20 on each byte would turn '@' (0x40) into '`' (0x60) and '['
    // (0x5B) into '{' (0x7B); these walks fail if anything but letters is folded.
    EXPECT_EQ(walk(a, "`").results,
              (std::vector<std::optional<destination>>{std::nullopt, destination::file, std::nullopt, std::nullopt,
                                                       std::nullopt, std::nullopt}));
    EXPECT_EQ(walk(a, "{").results,
              (std::vector<std::optional<destination>>{std::nullopt, std::nullopt, std::nullopt, destination::file,
                                                       std::nullopt, std::nullopt}));
    EXPECT_EQ(walk(a, "z").results,
              (std::vector<std::optional<destination>>{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                       destination::file, destination::file}));
}

TEST_F(extract_test, EmptyTargetSelectsEveryMemberWithoutPrompt) {
    create("a", "old a");
    const auto a = archive_of({writer::stored_file("a", to_bytes("new a"), stamp_1993),
                               writer::stored_display("note", to_bytes("shown\n"), stamp_1993),
                               writer::compressed_file("b", to_bytes("bbbbbbbbbbbb"), stamp_1993)});
    // Any name starts with the empty prefix. The waiting "n" would keep the old "a" if a question
    // were asked, so the new contents show that none was.
    const walk_result r = walk(a, "", {}, "n\n");
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(r.results, (std::vector<std::optional<destination>>{destination::file, destination::standard_output,
                                                                  destination::file}));
    EXPECT_EQ(read("a"), "new a");
    EXPECT_EQ(read("b"), "bbbbbbbbbbbb");
    EXPECT_EQ(r.out, "shown\r\n");
}

TEST_F(extract_test, TargetReplacesExistingFileWithoutPromptAndPrintsVerboseLineForEverySelectedMember) {
    create("readme", "old contents, longer than the new ones");
    create("readnote", "a file of the display member's name");
    const auto a = archive_of({writer::stored_file("readme", to_bytes("new"), stamp_1993),
                               writer::stored_file("other", to_bytes("not selected"), stamp_1993),
                               writer::stored_display("readnote", to_bytes("stored text\n"), stamp_1993),
                               writer::compressed_display("READ.D", to_bytes("compressed text\n"), stamp_1993),
                               writer::compressed_file("Read.L", to_bytes("compressed file"), stamp_1993)});
    settings options;
    options.verbose = true;
    // Three refusals are waiting, but a given target means overwriting without asking, so none of
    // them may have an effect.
    const walk_result r = walk(a, "read", options, "n\nn\nn\n");
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(read("readme"), "new");
    EXPECT_EQ(read("readnote"), "a file of the display member's name");
    EXPECT_EQ(read("Read.L"), "compressed file");
    // With a target the verbose line is printed for display members too, ahead of their text.
    // "other" is not selected and gets no line.
    EXPECT_EQ(r.out, test::crlf(verbose_line("readme") + verbose_line("readnote") + "stored text\n" +
                                verbose_line("READ.D") + "compressed text\n" + verbose_line("Read.L")));
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Without a target: display members, verbose line, overwrite prompt

TEST_F(extract_test, DisplayMemberIsShownEvenWhenAFileOfItsNameExists) {
    create("note", "keep me");
    create("NOTE2", "keep me too");
    const auto a = archive_of({writer::stored_display("note", to_bytes("line one\nline two\n"), stamp_1993),
                               writer::compressed_display("NOTE2", to_bytes("packed packed packed\n"), stamp_1993)});
    settings options;
    options.verbose = true;
    const walk_result r = walk(a, std::nullopt, options, "y\ny\n");
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(r.results, (std::vector<std::optional<destination>>{destination::standard_output,
                                                                  destination::standard_output}));
    EXPECT_EQ(r.names, (std::vector<std::string>{"note", "NOTE2"}));
    // Without a target a display member prints only its text: verbose is on, yet no verbose line
    // appears, and the "y" answers stay unused.
    EXPECT_EQ(r.out, "line one\r\nline two\r\npacked packed packed\r\n");
    EXPECT_EQ(read("note"), "keep me");
    EXPECT_EQ(read("NOTE2"), "keep me too");
    EXPECT_EQ(cwd_entries(), (std::vector<std::string>{"NOTE2", "note"}));
}

TEST_F(extract_test, DeclinedMemberIsSkippedAndTheNextOneFollows) {
    create("a", "old a");
    bytes big(20000);
    // The term i / 300 shifts the pattern every 300 bytes, so it does not simply repeat every 256:
    // index 300 gives 2100 + 1 = 2101, which is byte 53. Data that went missing or moved would
    // show in "c".
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7 + i / 300);
    const auto a = archive_of({writer::stored_file("a", big, stamp_1993),
                               writer::stored_file("b", to_bytes("bee"), stamp_1993 + 1),
                               writer::compressed_file("c", big, stamp_1993 + 2)});
    settings options;
    options.verbose = true;
    // One answer is enough, because only "a" exists already.
    const walk_result r = walk(a, std::nullopt, options, "n\n");
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(r.results, (std::vector<std::optional<destination>>{std::nullopt, destination::file, destination::file}));
    EXPECT_EQ(r.positions, r.entry_ends);
    // The name and time stamp are taken from the header even when the member is declined.
    EXPECT_EQ(r.stamps, (std::vector<std::int32_t>{stamp_1993, stamp_1993 + 1, stamp_1993 + 2}));
    EXPECT_EQ(read("a"), "old a");
    EXPECT_EQ(read("b"), "bee");
    EXPECT_EQ(read("c"), std::string(big.begin(), big.end()));
    // The verbose line comes before the question. The stamps one and two seconds later show as
    // 09:05:08 and 09:05:09.
    EXPECT_EQ(r.out, test::crlf(verbose_line("a") + prompt("a") + "b Tue Mar 02 09:05:08 1993\n" +
                                "c Tue Mar 02 09:05:09 1993\n"));
}

TEST_F(extract_test, ExistingDirectoryOfTheNameAlsoPrompts) {
    ASSERT_TRUE(fs::create_directory(cwd() / "dir"));
    const auto a = archive_of({writer::stored_file("dir", to_bytes("x"))});
    // The empty line declines. The check is for the name existing at all, so a directory is asked
    // about just like a file.
    const walk_result r = walk(a, std::nullopt, {}, "\n");
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(r.results, (std::vector<std::optional<destination>>{std::nullopt}));
    EXPECT_EQ(r.out, prompt("dir"));
}

// The input is all the console has to offer, and yes tells whether the file is replaced.
struct answer_case {
    const char* input;
    bool yes;
};

// The table fits one rule: a y of either case anywhere in the first line means yes. "ny" therefore
// accepts, "N" followed by a line with "y" declines, and an empty line or the end of the input
// declines too.
TEST_F(extract_test, OverwritePromptAnswers) {
    const answer_case cases[] = {
        {"n\n", false}, {"\n", false},   {"ny\n", true},  {"yes\n", true},   {"Y\n", true},
        {"y", true},    {"", false},     {"no\n", false}, {"\r\n", false},   {"  y  \n", true},
        {"nnnn", false}, {"N\ny\n", false},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "answer \"" << c.input << "\"");
        // Written anew for each case, because an accepted answer in an earlier one has replaced
        // the contents.
        create("f", "old");
        const auto a = archive_of({writer::stored_file("f", to_bytes("new"), stamp_1993)});
        const walk_result r = walk(a, std::nullopt, {}, c.input);
        ASSERT_FALSE(r.fatal) << *r.fatal;
        EXPECT_EQ(r.out, prompt("f"));
        EXPECT_EQ(read("f"), c.yes ? "new" : "old");
        EXPECT_EQ(r.results[0], c.yes ? std::optional(destination::file) : std::nullopt);
    }
}

// The flags tell whether the first and the second file are replaced.
struct answer_sequence {
    const char* input;
    bool first;
    bool second;
};

// The rest of an answered line must not reach the next question: in "ny\nn\n" the first answer
// takes "ny" and the second sees only "n". An empty line is a complete answer, and when the input
// has run out, as after "y" alone, the second question counts as declined.
TEST_F(extract_test, EachPromptConsumesExactlyOneLine) {
    const answer_sequence cases[] = {
        {"n\ny\n", false, true}, {"ny\nn\n", true, false}, {"\nY\n", false, true},
        {"y", true, false},      {"yes\n\n", true, false}, {"n\n", false, false},
    };
    for (const answer_sequence& c : cases) {
        SCOPED_TRACE(::testing::Message() << "answers \"" << c.input << "\"");
        create("one", "old one");
        create("two", "old two");
        const auto a = archive_of({writer::stored_file("one", to_bytes("new one"), stamp_1993),
                                   writer::compressed_file("two", to_bytes("new two new two"), stamp_1993)});
        const walk_result r = walk(a, std::nullopt, {}, c.input);
        ASSERT_FALSE(r.fatal) << *r.fatal;
        // Both questions appear even when no input is left for the second.
        EXPECT_EQ(r.out, prompt("one") + prompt("two"));
        EXPECT_EQ(read("one"), c.first ? "new one" : "old one");
        EXPECT_EQ(read("two"), c.second ? "new two new two" : "old two");
        EXPECT_EQ(r.positions, r.entry_ends);
    }
}

// ---------------------------------------------------------------------------
// Copying member data

TEST_F(extract_test, StoredLengthZeroGivesAnEmptyFile) {
    create("cut", "contents to be cut away");
    create("cut2", "contents to be cut away");
    const auto a = archive_of({writer::stored_file("empty", {}, stamp_1993), writer::stored_file("cut", {}, stamp_1993),
                               writer::stored_file("next", to_bytes("follows"), stamp_1993)});
    // Only "cut" exists beforehand, so the single "y" belongs to it.
    const walk_result r = walk(a, std::nullopt, {}, "y\n");
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(r.results, (std::vector<std::optional<destination>>{destination::file, destination::file,
                                                                  destination::file}));
    EXPECT_EQ(r.names[0], "empty");
    EXPECT_EQ(read("empty"), "");
    EXPECT_EQ(read("cut"), "");
    EXPECT_EQ(read("next"), "follows");

    // With a target the existing file is cut at once.
    const auto b = archive_of({writer::stored_file("cut2", {}, stamp_1993)});
    // The target stands in for an answer here: no input is given, and the file is still emptied.
    const walk_result rb = walk(b, "cut");
    ASSERT_FALSE(rb.fatal) << *rb.fatal;
    EXPECT_EQ(rb.names[0], "cut2");
    EXPECT_EQ(read("cut2"), "");
}

TEST_F(extract_test, CopiesAroundTheCopyBufferSize) {
    // The sizes lie around 4096, 8192 and twice 8192, so copies that end just before, on and just
    // after a full block are covered, as well as one of many blocks.
    for (const std::size_t size : {1u, 4095u, 4096u, 8191u, 8192u, 8193u, 16384u, 16385u, 70000u}) {
        SCOPED_TRACE(::testing::Message() << size << " bytes");
        bytes data(size);
        // The product repeats every 256 bytes, and the XOR with i >> 8 makes neighbouring
        // stretches of 256 differ, so blocks that are swapped or copied twice are noticed.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>((i * 131) ^ (i >> 8));
        const auto a = archive_of({writer::stored_file("file", data), writer::stored_display("shown", data),
                                   writer::stored_file("after", to_bytes("after"))});
        settings options;
        const walk_result r = walk(a, "", options);
        ASSERT_FALSE(r.fatal) << *r.fatal;
        EXPECT_EQ(r.positions, r.entry_ends);
        EXPECT_EQ(read("file"), std::string(data.begin(), data.end()));
        // The data holds newline bytes, which the console turns into CR LF, so the expected text
        // gets the same change. The file above stays byte for byte.
        EXPECT_EQ(r.out, test::crlf(std::string(data.begin(), data.end())));
        EXPECT_EQ(read("after"), "after");
    }
}

TEST_F(extract_test, DataCutShortIsADamagedArchiveAndWhatWasCopiedStays) {
    for (const std::size_t present : {0u, 1u, 8192u}) {
        SCOPED_TRACE(::testing::Message() << present << " bytes present");
        bytes data(8193, 'q');
        writer::archive a = archive_of({writer::stored_file("part", data)});
        // The entry has 4 + 4 + 5 + 1 = 14 bytes ahead of its data, so the cut leaves exactly
        // `present` of the 8193 bytes the entry announces.
        a.truncate_to = archive_header_size + 4 + 4 + 5 + 1 + present;
        const walk_result r = walk(a, "");
        EXPECT_EQ(r.fatal, "Archive test.tol is damaged\n");
        // The file is created before the shortage is noticed: with no data present it is there but
        // empty, and with 8192 bytes present all of them stay.
        EXPECT_EQ(read("part"), std::string(present, 'q'));
    }
}

// ---------------------------------------------------------------------------
// Text mode

struct text_mode_case {
    const char* name;
    unsigned char code;
    // Whether text mode applies to the member, which depends on its exact name and not on its
    // code.
    bool translated;
};

TEST_F(extract_test, TextModeTranslatesFileMembersExceptTheInnerArchive) {
    const std::string contents = "one\ntwo\r\n\n\x1a\xff tail\n";
    // Each newline gains a CR, even one that already follows a CR, so "two\r\n" becomes
    // "two\r\r\n". The bytes 0x1A and 0xFF pass unchanged.
    const std::string translated = "one\r\ntwo\r\r\n\r\n\x1a\xff tail\r\n";
    // Only the exact spelling "Tolvane.cat" is left out of the translation. Another case, one
    // letter more or one letter less makes it an ordinary file.
    const text_mode_case cases[] = {
        {"plain.txt", 'N', true},   {"packed.txt", 'L', true},  {"Tolvane.cat", 'N', false},
        {"Tolvane.cat", 'L', false}, {"tolvane.cat", 'N', true}, {"TOLVANE.CAT", 'L', true},
        {"Tolvane.cat2", 'N', true}, {"Tolvane.ca", 'N', true},
    };
    for (const text_mode_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.code);
        // Some names occur twice in the table; an existing file would bring up the prompt, and
        // with no input the member would be declined.
        fs::remove(cwd() / c.name);
        const writer::member m = c.code == 'L' ? writer::compressed_file(c.name, to_bytes(contents))
                                               : writer::stored_file(c.name, to_bytes(contents));
        settings options;
        options.text_mode = true;
        const walk_result r = walk(archive_of({m}), std::nullopt, options);
        ASSERT_FALSE(r.fatal) << *r.fatal;
        EXPECT_EQ(read(c.name), c.translated ? translated : contents);

        // Without text mode every file member is written byte for byte.
        fs::remove(cwd() / c.name);
        const walk_result binary = walk(archive_of({m}), std::nullopt, {});
        ASSERT_FALSE(binary.fatal) << *binary.fatal;
        EXPECT_EQ(read(c.name), contents);
    }
}

TEST_F(extract_test, TextModeLeavesDisplayMembersAlone) {
    const std::string text = "shown\nline\r\n";
    const auto a = archive_of({writer::stored_display("s", to_bytes(text)), writer::compressed_display("c", to_bytes(text))});
    settings text_mode;
    text_mode.text_mode = true;
    const walk_result with = walk(a, std::nullopt, text_mode);
    const walk_result without = walk(a, std::nullopt, {});
    ASSERT_FALSE(with.fatal) << *with.fatal;
    EXPECT_EQ(with.out, test::crlf(text + text));
    // The CR LF in both outputs comes from the console, so text mode must add no second CR.
    EXPECT_EQ(with.out, without.out);
    EXPECT_TRUE(cwd_entries().empty());
}

// ---------------------------------------------------------------------------
// Invalid entry codes and names that cannot be opened

TEST_F(extract_test, InvalidEntryCodeOfASelectedMemberIsFatal) {
    // The small letters show that the code is compared with case, unlike names and targets. 'C' is
    // a valid archive kind but not a valid member code.
    for (const unsigned char code : {'X', 'n', 'l', 'C', '\n', '\xff'}) {
        SCOPED_TRACE(::testing::Message() << "code " << static_cast<int>(code));
        const auto a = archive_of({with_code(writer::stored_file("bad", to_bytes("data")), code),
                                   writer::stored_file("after", to_bytes("never"))});
        const walk_result r = walk(a, std::nullopt);
        EXPECT_EQ(r.fatal, std::string("Invalid file code ") + static_cast<char>(code) + "\n");
        // The code is rejected before a file is created, and the member after it is not reached.
        EXPECT_TRUE(cwd_entries().empty());
    }
}

TEST_F(extract_test, InvalidEntryCodeOfASkippedMemberIsPassedOverSilently) {
    // The data of the invalid members looks like an entry header, so a walk
    // that read it instead of skipping it would go astray.
    const bytes fake = writer::entry_bytes(writer::stored_file("fake", to_bytes("fake")));
    writer::member by_target = with_code(writer::stored_file("skipme", fake), 'Q');
    writer::member by_answer = with_code(writer::stored_file("declined", fake), 'q');
    create("declined", "old");
    const auto a = archive_of({by_target, writer::stored_file("target.1", to_bytes("one")), by_answer,
                               writer::stored_file("target.2", to_bytes("two"))});
    // The target leaves out both members with invalid codes, so their codes are never judged, and
    // the walk still lands on each entry's end.
    const walk_result r = walk(a, "target");
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(r.positions, r.entry_ends);
    EXPECT_EQ(read("target.1"), "one");
    EXPECT_EQ(read("target.2"), "two");

    // The answer is not used up: "skipme" comes first in the archive and stops the walk before
    // "declined" is asked about.
    const walk_result answered = walk(a, std::nullopt, {}, "n\n");
    // "skipme" has no file and is selected, so it is reported.
    EXPECT_EQ(answered.fatal, "Invalid file code Q\n");
    // These files remain from the first walk. A left-over "target.2" would bring up a second
    // question in the next walk and be declined for lack of input.
    fs::remove(cwd() / "target.1");
    fs::remove(cwd() / "target.2");
    const auto b = archive_of({by_answer, writer::stored_file("target.2", to_bytes("two"))});
    const walk_result declined = walk(b, std::nullopt, {}, "n\n");
    ASSERT_FALSE(declined.fatal) << *declined.fatal;
    // The question comes before the code is judged, so a refusal passes over the invalid code
    // without a message.
    EXPECT_EQ(declined.out, prompt("declined"));
    EXPECT_EQ(declined.err, "");
    EXPECT_EQ(read("declined"), "old");
    EXPECT_EQ(read("target.2"), "two");
}

TEST_F(extract_test, EmptyNameCannotBeOpened) {
    const walk_result stored = walk(archive_of({writer::stored_file("", to_bytes("data"))}), std::nullopt);
    // The two spaces enclose the empty name, and the mode is part of the message: "wb" for an
    // exact copy, "w" in text mode as below.
    EXPECT_EQ(stored.fatal, "Cannot open file  for mode wb \n");
    EXPECT_TRUE(cwd_entries().empty());

    settings text_mode;
    text_mode.text_mode = true;
    const walk_result text = walk(archive_of({writer::stored_file("", to_bytes("data"))}), std::nullopt, text_mode);
    EXPECT_EQ(text.fatal, "Cannot open file  for mode w \n");

    // A compressed member is staged first; its temporary file stays behind.
    const auto packed = writer::compressed_file("", to_bytes("data data data"));
    const walk_result compressed = walk(archive_of({packed}), std::nullopt);
    EXPECT_EQ(compressed.fatal, "Cannot open file  for mode wb \n");
    // The temporary file's name is not known in advance, only that it has six characters, so it is
    // found by listing the directory.
    const std::vector<std::string> left = cwd_entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].size(), 6u);
    // The file holds the codes still compressed: the member is copied there whole before its
    // destination is opened.
    EXPECT_EQ(read(left[0]), std::string(packed.data.begin(), packed.data.end()));
}

TEST_F(extract_test, CompressedMembersLeaveNoTemporaryFile) {
    std::string text;
    // The lines repeat every 97, which gives the encoder long matches and still makes a text of
    // several blocks.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    const auto a = archive_of({writer::compressed_file("one", to_bytes(text)),
                               writer::compressed_display("shown", to_bytes("displayed text\n")),
                               writer::compressed_file("two", to_bytes(text.substr(100))),
                               writer::stored_file("three", to_bytes("stored"))});
    const walk_result r = walk(a, std::nullopt);
    ASSERT_FALSE(r.fatal) << *r.fatal;
    // Two compressed files and one compressed display member were staged, and none of the three
    // leaves its temporary file.
    EXPECT_EQ(cwd_entries(), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(read("one"), text);
    EXPECT_EQ(read("two"), text.substr(100));
    EXPECT_EQ(r.out, "displayed text\r\n");
}

TEST_F(extract_test, ExpanderFailureLeavesTemporaryFileAndPartialDestination) {
    std::string text;
    // Only small letters, so the text has no newline and the console output further down can be
    // compared without CR LF conversion.
    for (int i = 0; i < 2000; ++i) text += static_cast<char>('a' + (i * i) % 26);
    bytes codes = writer::lzw_compress(to_bytes(text));
    codes.resize(codes.size() - 4);  // no end code any more

    writer::member file = writer::compressed_file("partial", to_bytes(text));
    file.data = codes;
    const walk_result r = walk(archive_of({file, writer::stored_file("after", to_bytes("x"))}), std::nullopt);
    EXPECT_EQ(r.fatal, "Premature end of data\n");
    std::vector<std::string> left = cwd_entries();
    ASSERT_EQ(left.size(), 2u);
    // The listing order depends on the temporary file's name, so the file that is not "partial" is
    // taken.
    const std::string temp = left[0] == "partial" ? left[1] : left[0];
    EXPECT_EQ(temp.size(), 6u);
    EXPECT_EQ(read(temp), std::string(codes.begin(), codes.end()));
    const std::string partial = read("partial");
    EXPECT_FALSE(partial.empty());
    EXPECT_LT(partial.size(), text.size());
    // What was expanded before the failure has to be a correct beginning of the text, not just
    // some bytes.
    EXPECT_EQ(partial, text.substr(0, partial.size()));

    // The directory is emptied so that the one entry found after the second walk must be its own
    // temporary file.
    fs::remove(cwd() / "partial");
    fs::remove(cwd() / temp);
    writer::member shown = writer::compressed_display("shown", to_bytes(text));
    shown.data = codes;
    const walk_result d = walk(archive_of({shown}), std::nullopt);
    EXPECT_EQ(d.fatal, "Premature end of data\n");
    left = cwd_entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].size(), 6u);
    EXPECT_FALSE(d.out.empty());
    EXPECT_EQ(d.out, text.substr(0, d.out.size()));
}

// ---------------------------------------------------------------------------
// Names that would leave the current directory

TEST_F(extract_test, NamesLeavingTheCurrentDirectoryAreNeverWritten) {
    // A path inside the scratch root, so that a file written there would show up in
    // root_entries().
    const std::string absolute = (root_ / "absolute").string();
    // The names cover parent steps, leading separators, the same with backslashes, and drive
    // letters. "a/.." and "../" are refused as well, although the first one only leads back to the
    // current directory.
    const std::string names[] = {"../x", "a/../../x", "..", "/x", "//x", "..\\x", "\\x", "C:x", "z:x",
                                 "a/..", "../", "x/../../../y", "a\\..\\..\\x", absolute};
    for (const std::string& name : names) {
        // Both codes are tried because a compressed member is staged in a temporary file; a
        // refused one must not leave that behind either.
        for (const unsigned char code : {'N', 'L'}) {
            SCOPED_TRACE(::testing::Message() << name << " " << code);
            const writer::member evil = code == 'L' ? writer::compressed_file(name, to_bytes("evil evil evil"))
                                                    : writer::stored_file(name, to_bytes("evil"));
            const auto a = archive_of({evil, writer::stored_file("ok", to_bytes("fine"))});
            const std::string expected_err = "Skipping " + name + ": name leads outside the current directory\n";
            // No target and an empty target both select every member, but only the first may
            // prompt, so the name check has to hold on both paths.
            for (const std::optional<std::string_view> target : {std::optional<std::string_view>(),
                                                                 std::optional<std::string_view>("")}) {
                // Without this the walk that has no target would ask about the "ok" of the
                // previous round and decline it.
                fs::remove(cwd() / "ok");
                const walk_result r = walk(a, target);
                ASSERT_FALSE(r.fatal) << *r.fatal;
                EXPECT_EQ(r.results, (std::vector<std::optional<destination>>{std::nullopt, destination::file}));
                // The refused member's data is skipped like that of a declined one, so "ok" is
                // still found.
                EXPECT_EQ(r.positions, r.entry_ends);
                EXPECT_EQ(r.err, expected_err);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(cwd_entries(), (std::vector<std::string>{"ok"}));
                EXPECT_EQ(root_entries(), (std::vector<std::string>{"archives", "cwd"}));
            }
        }
    }
}

TEST_F(extract_test, NamesWithAZeroByteAreNeverWritten) {
    using namespace std::string_literals;
    struct zero_case {
        std::string name;
        std::string shown;
    };
    // The s suffix keeps the zero byte and what follows it in the string. The message shows only
    // the part before the zero, which is empty for the third name.
    const zero_case cases[] = {{"ab\0cd"s, "ab"}, {"x\0/../../y"s, "x"}, {"\0x"s, ""}, {"ok\0"s, "ok"}};
    for (const zero_case& c : cases) {
        SCOPED_TRACE(c.shown);
        const auto a = archive_of({writer::stored_file(c.name, to_bytes("zero")), writer::stored_file("next", to_bytes("n"))});
        fs::remove(cwd() / "next");
        const walk_result r = walk(a, std::nullopt);
        ASSERT_FALSE(r.fatal) << *r.fatal;
        EXPECT_EQ(r.err, "Skipping " + c.shown + ": name holds a zero byte\n");
        EXPECT_EQ(r.results[0], std::nullopt);
        EXPECT_EQ(cwd_entries(), (std::vector<std::string>{"next"}));
        EXPECT_EQ(root_entries(), (std::vector<std::string>{"archives", "cwd"}));
    }

    // A name whose part before the zero byte leads outside is refused too,
    // whichever reason the message gives.
    fs::remove(cwd() / "next");
    const auto a = archive_of({writer::stored_file("..\0abc"s, to_bytes("zero")),
                               writer::stored_file("../y\0z"s, to_bytes("zero"))});
    const walk_result r = walk(a, std::nullopt);
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
    // rfind with position 0 succeeds only at the very start, so this tests the beginning of the
    // text. It stops after "name " and so accepts either reason.
    EXPECT_EQ(r.err.rfind("Skipping ..: name ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nSkipping ../y: name "), std::string::npos) << r.err;
    EXPECT_TRUE(cwd_entries().empty());
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"archives", "cwd"}));
}

TEST_F(extract_test, UnsafeNamesAreReportedOnlyWhenTheTargetSelectsThem) {
    const auto a = archive_of({writer::stored_file("../x", to_bytes("evil")), writer::stored_file("ok", to_bytes("fine"))});
    // "../x" does not start with "o", so it is passed over without a message, like any member that
    // is not selected.
    const walk_result other = walk(a, "o");
    ASSERT_FALSE(other.fatal) << *other.fatal;
    EXPECT_EQ(other.err, "");
    // The target is compared with the name as stored, so ".." selects "../x", and only then is the
    // name refused.
    const walk_result selected = walk(a, "..");
    ASSERT_FALSE(selected.fatal) << *selected.fatal;
    EXPECT_EQ(selected.err, "Skipping ../x: name leads outside the current directory\n");
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"archives", "cwd"}));
}

TEST_F(extract_test, DisplayMembersMayCarryAnyName) {
    // Their text goes to standard output and no file is opened under the name, so the check on
    // names does not apply to them.
    const auto a = archive_of({writer::stored_display("../x", to_bytes("one\n")),
                               writer::compressed_display("/etc/motd", to_bytes("two\n"))});
    const walk_result r = walk(a, std::nullopt);
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(r.out, "one\r\ntwo\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"archives", "cwd"}));
}

// ---------------------------------------------------------------------------
// The archive walk around the members

class archive_walk_test : public extract_test {
protected:
    // A run sets either exit_code or fatal, so a test can tell a completed walk from one that was
    // stopped.
    struct run_result {
        std::optional<int> exit_code;
        std::optional<std::string> fatal;
        std::string out;
        std::string err;
    };
    // Works on a real archive path through archive_extractor, which also reads the header, unpacks
    // inner archives and restores file times; walk() calls only the member loop.
    run_result run(const writer::archive& a, std::optional<std::string_view> target, settings options = {},
                   std::string answers = "") {
        const fs::path path = write_archive(a);
        memory_console con(std::move(answers));
        auto extractor = std::make_unique<archive_extractor>(options, con.io());
        run_result r;
        try {
            extractor->extract_archive(path.string(), 0, target);
            r.exit_code = 0;  // what the front ends return for a completed run
        } catch (const fatal_error& e) {
            r.fatal = e.message();
        }
        r.out = con.out();
        r.err = con.err();
        return r;
    }
    static std::int64_t access_time(const fs::path& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_atime;
    }
};

TEST_F(archive_walk_test, UnsafeNamesLeaveTheExitCodeAlone) {
    const auto a = archive_of({writer::stored_file("../x", to_bytes("evil")), writer::stored_file("ok", to_bytes("fine"))});
    const run_result r = run(a, std::nullopt);
    // A refused name is a message on standard error and not a failure of the run.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Skipping ../x: name leads outside the current directory\n");
    EXPECT_EQ(read("ok"), "fine");
}

TEST_F(archive_walk_test, RestoresExactTimesOfFilesOnly) {
    create("note", "existing file of a display member's name");
    // Taken before the run; the display member of the same name carries stamp 5, which must not
    // reach this file.
    const std::int64_t note_time = test::modification_time(cwd() / "note");
    // The stamps include one before 1970 and odd seconds, which rounding to two seconds would
    // change.
    const auto a = archive_of({writer::stored_file("s", to_bytes("s"), stamp_1993),
                               writer::compressed_file("c", to_bytes("cccccccc"), 1),
                               writer::stored_file("neg", to_bytes("n"), -86400),
                               writer::stored_display("note", to_bytes("shown\n"), 5),
                               writer::stored_file("odd", to_bytes("o"), 1700000001)});
    const run_result r = run(a, std::nullopt);
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(r.exit_code, 0);
    const std::pair<const char*, std::int64_t> expected[] = {
        {"s", stamp_1993}, {"c", 1}, {"neg", -86400}, {"odd", 1700000001}};
    for (const auto& [name, stamp] : expected) {
        SCOPED_TRACE(name);
        // Starts at -1, so the check for 0 also fails when the value was never filled in.
        long nanoseconds = -1;
        EXPECT_EQ(test::modification_time(cwd() / name, &nanoseconds), stamp);
        EXPECT_EQ(nanoseconds, 0);
        // Looks at the inode only. Reading the file's contents before this check could move the
        // access time.
        EXPECT_EQ(access_time(cwd() / name), stamp);
    }
    EXPECT_EQ(test::modification_time(cwd() / "note"), note_time);
}

TEST_F(archive_walk_test, KeepsWriteTimesWhenTimesAreNotRestored) {
    const std::int64_t before = std::time(nullptr);
    const auto a = archive_of({writer::stored_file("s", to_bytes("s"), stamp_1993),
                               writer::compressed_file("c", to_bytes("cccccccc"), stamp_1993)});
    settings options;
    options.restore_times = false;
    const run_result r = run(a, std::nullopt, options);
    EXPECT_EQ(r.exit_code, 0);
    for (const char* name : {"s", "c"}) {
        SCOPED_TRACE(name);
        // One second of slack allows for file times that lag behind the clock; a restored stamp
        // from 1993 would still be far too early.
        EXPECT_GE(test::modification_time(cwd() / name), before - 1);
    }
}

TEST_F(archive_walk_test, DeclinedAndSkippedMembersKeepTheirTimes) {
    create("old", "old");
    const std::int64_t old_time = test::modification_time(cwd() / "old");
    const auto a = archive_of({writer::stored_file("old", to_bytes("new"), stamp_1993),
                               writer::stored_file("../up", to_bytes("evil"), stamp_1993)});
    // The first member is declined and the second refused, so neither may have its stamp put on a
    // file.
    const run_result r = run(a, std::nullopt, {}, "n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(test::modification_time(cwd() / "old"), old_time);
    EXPECT_EQ(read("old"), "old");
}

TEST_F(archive_walk_test, ConcatenatedArchiveInnerFileIsWrittenWhateverTheTarget) {
    const bytes inner = writer::build(archive_of({writer::stored_file("alpha", to_bytes("A"), stamp_1993),
                                                  writer::compressed_file("beta", to_bytes("BBBBBBBB"), stamp_1993)}));
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed inner archive" : "stored inner archive");
        for (const std::optional<std::string_view> target :
             {std::optional<std::string_view>(), std::optional<std::string_view>("BE")}) {
            // Each round starts in an empty directory. Otherwise the round without a target would
            // ask about existing files and add prompts to the output.
            for (const auto& name : cwd_entries()) fs::remove(cwd() / name);
            settings options;
            options.verbose = true;
            options.text_mode = true;  // never applied to the inner archive
            const run_result r = run(writer::concatenated(inner, compressed, stamp_1993), target, options);
            ASSERT_FALSE(r.fatal) << *r.fatal;
            EXPECT_EQ(r.exit_code, 0);
            if (target) {
                // "BE" does not match the inner archive's own name, yet that archive is unpacked
                // and gets its verbose line; the target selects only among its members. The inner
                // archive file itself is gone afterwards.
                EXPECT_EQ(cwd_entries(), (std::vector<std::string>{"beta"}));
                EXPECT_EQ(r.out, test::crlf(verbose_line("Tolvane.cat") + verbose_line("beta")));
            } else {
                EXPECT_EQ(cwd_entries(), (std::vector<std::string>{"alpha", "beta"}));
                EXPECT_EQ(r.out, test::crlf(verbose_line("Tolvane.cat") + verbose_line("alpha") + verbose_line("beta")));
            }
            EXPECT_EQ(read("beta"), "BBBBBBBB");
        }
    }
}

TEST_F(archive_walk_test, InnerArchiveFileTakesTheFirstMembersName) {
    const bytes inner = writer::build(archive_of({writer::stored_file("alpha", to_bytes("A"), stamp_1993)}));
    writer::archive a;
    a.kind = 'C';
    // The outer member has neither the usual inner name nor a stamp like its content's. Kind 'C'
    // alone makes the extractor unpack it, and "alpha" ends up with its own stamp instead of 7.
    a.members = {writer::compressed_file("other.cat", inner, 7)};
    const run_result r = run(a, std::nullopt);
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(cwd_entries(), std::vector<std::string>{"alpha"});
    EXPECT_EQ(test::modification_time(cwd() / "alpha"), stamp_1993);
}

TEST_F(archive_walk_test, InnerArchiveIsWalkedUpToItsOwnEndOffsetOnly) {
    // The signature of the inner archive is not compared, its kind is
    // ignored, and its end offset stops the walk before the trailing member.
    writer::archive inner = archive_of({writer::stored_file("kept", to_bytes("k")),
                                        writer::stored_file("beyond", to_bytes("b"))});
    inner.signature = "Whatever!";
    inner.kind = 'C';
    // The offset covers the header and the first entry only, so "beyond" is present in the file
    // but lies after the limit.
    inner.end_offset = static_cast<std::int32_t>(archive_header_size +
                                                 writer::entry_bytes(inner.members[0]).size());
    const run_result r = run(writer::concatenated(writer::build(inner), false), std::nullopt);
    ASSERT_FALSE(r.fatal) << *r.fatal;
    EXPECT_EQ(cwd_entries(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace tol
