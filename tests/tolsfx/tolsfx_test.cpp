/*
 * Runs the self-extracting stub as a real process, alone and with archives behind it, and checks
 * its exit code, both output streams and the bytes and times of the files it leaves. Most tests
 * build an archive with the writer, have make join it to the stub in bin/, start the result in
 * work/ through run, and then compare. The sample supplies both the members and the output
 * expected of them, so the two must change together. The last test takes its expectations from
 * tolex instead, run on the same archive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/param_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/self_extracting_file.h"
#include "tolsfx/stub_size.h"
#include "tests/support/archive_writer.h"

namespace tol::test {
namespace {

namespace fs = std::filesystem;
using writer::bytes;
using writer::to_bytes;

// The expected outputs below spell these stamps out as dates in UTC, so a changed stamp needs its
// text changed too.
constexpr std::int32_t stamp_1993 = spring_1993.stamp;
constexpr std::int32_t stamp_2001 = autumn_2001.stamp;
constexpr std::int32_t stamp_1969 = before_1970.stamp;
constexpr std::int32_t stamp_2023 = autumn_2023.stamp;

std::vector<std::string> entries_of(const fs::path& dir) { return entry_names(dir); }

std::string as_string(const bytes& b) { return std::string(b.begin(), b.end()); }

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Every kind of member: compressed and stored files, compressed and stored
// display members, a stream with clear codes, and a stamp before 1970.
struct sample {
    bytes alpha = numbered_lines(400);
    // Each of the 256 byte values once, so that a translation of line ends or a stop at a NUL
    // would show in the extracted file.
    bytes beta = [] {
        bytes b;
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<unsigned char>(i));
        return b;
    }();
    bytes delta = noise(30000, 7);

    // The order matters outside this function: output lists the members in the same order, and
    // same_as_tolex_cases changes members by their index.
    writer::archive archive() const {
        return archive_of({writer::compressed_file("alpha.txt", alpha, stamp_1993),
                           writer::stored_display("welcome", to_bytes("Welcome to the test\n"), 5),
                           writer::stored_file("beta.bin", beta, stamp_2001),
                           writer::compressed_display("notice", to_bytes("Compressed notice\nsecond line\n"), 6),
                           writer::compressed_file("delta.dat", delta, stamp_1969, {.clear_when_full = true})});
    }
    // What the stub prints on standard output, before the CR LF translation.
    static std::string output() {
        return banner + "alpha.txt Fri Apr 02 09:05:07 1993\n" + "Welcome to the test\n" +
               "beta.bin Sun Sep 09 01:46:41 2001\n" + "Compressed notice\nsecond line\n" +
               "delta.dat Tue Dec 30 23:59:59 1969\n";
    }
};

// A self-extracting file lives in bin/ and runs with work/ as the current
// directory, so that a file written beside the program shows up as a fault.
class tolsfx_test : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(bin);
        fs::create_directory(work);
    }

    // The file is bin/setup whatever the archive, so a second call in one test replaces the first
    // file. Bytes in `between` go after the stub and before the archive.
    fs::path make(const writer::archive& a, std::string_view between = {}) {
        return make_self_extracting(bin / "setup", writer::build(a), TOLSFX_PATH, between);
    }

    program_result run(const fs::path& program, const std::vector<std::string>& args = {}, std::string input = {},
                       run_options options = {}) {
        // The directory and the input replace whatever the caller put in the options.
        options.cwd = work;
        options.input = std::move(input);
        // emplace leaves an existing entry alone, so a time zone given by the caller wins.
        options.env.emplace("TZ", "UTC");
        return run_program(program, args, options);
    }

    // Checks the contents and a time of whole seconds. A file that merely kept the moment of its
    // writing would nearly always have a fraction.
    void expect_file(const std::string& name, const bytes& contents, std::int64_t time) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(work / name));
        EXPECT_EQ(read_file(work / name), as_string(contents));
        // Starts at a value that fails the check below, in case it is never filled in.
        long nanoseconds = -1;
        EXPECT_EQ(modification_time(work / name, &nanoseconds), time);
        EXPECT_EQ(nanoseconds, 0);
    }

    // The listings are compared whole: an extra file in work/ is a fault just as a missing one is,
    // and bin/ must hold nothing but the program.
    void expect_sample_extracted(const sample& s) {
        EXPECT_EQ(entries_of(work), (std::vector<std::string>{"alpha.txt", "beta.bin", "delta.dat"}));
        EXPECT_EQ(entries_of(bin), std::vector<std::string>{"setup"});
        expect_file("alpha.txt", s.alpha, stamp_1993);
        expect_file("beta.bin", s.beta, stamp_2001);
        expect_file("delta.dat", s.delta, stamp_1969);
    }

    // Must stay ahead of bin and work, which are initialized from it in the order of declaration.
    scratch_dir scratch;
    fs::path bin = scratch / "bin";
    fs::path work = scratch / "work";
};

// --- The stub on its own ---------------------------------------------------

struct bare_stub_case {
    // One way to start the stub with no archive behind it. Without an argv0 the case leaves that
    // option unset.
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> argv0;
    bool stdout_to_null;
};

TEST_F(tolsfx_test, BareStubIsNotAnArchiveAndNamesItsOwnFullPath) {
    // The message must name the real file, whatever argv0 says, so the expected path is resolved
    // from the file system and not taken from the command.
    const std::string path = fs::canonical(TOLSFX_PATH).string();
    const std::string message = path + " not a Tolvane archive file\n";
    const bare_stub_case cases[] = {
        {"plain run", {}, std::nullopt, false},
        {"arguments", {"-x", "archive.tol"}, std::nullopt, false},
        {"relative argv0", {}, "tolsfx", false},
        {"misleading argv0", {}, "/nonexistent/setup.exe", false},
        {"stdout on a character device", {}, std::nullopt, true},
    };
    for (const bare_stub_case& c : cases) {
        SCOPED_TRACE(c.label);
        run_options options;
        options.argv0 = c.argv0;
        options.stdout_to_null = c.stdout_to_null;
        const program_result r = run(TOLSFX_PATH, c.args, "", options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, c.stdout_to_null ? "" : crlf(banner));
        // Only one stream carries the banner: standard output when it is a character device,
        // standard error as well as standard output otherwise. Standard error has plain line
        // feeds, without the CR LF translation.
        EXPECT_EQ(r.err, (c.stdout_to_null ? "" : banner) + message);
        EXPECT_TRUE(entries_of(work).empty());
    }
}

// The archive base is the stub's own size: the record built into the stub
// must hold exactly the size of the file, as the build left it.
TEST_F(tolsfx_test, StubSizeRecordHoldsTheSizeOfTheBuiltStub) {
    // Looks for the record in the file itself, as it stands on disk, and not through the running
    // program.
    const std::string stub = read_file(TOLSFX_PATH);
    const std::string_view marker(stub_size_marker, sizeof stub_size_marker);
    const std::size_t at = stub.find(marker);
    ASSERT_NE(at, std::string::npos);
    // A second marker would leave it open which record the search had found.
    EXPECT_EQ(stub.find(marker, at + 1), std::string::npos) << "the marker must occur once";
    // The marker opens the record, so the offset of the size within the record counts from where
    // the marker was found.
    const std::size_t field = at + offsetof(stub_size_record, size);
    ASSERT_LE(field + 4, stub.size());
    std::uint32_t recorded = 0;
    // The size is stored with its lowest byte first, so the loop starts from the highest: the
    // bytes 00 20 01 00 give 0x12000, or 73728.
    for (int i = 3; i >= 0; --i) recorded = recorded << 8 | static_cast<unsigned char>(stub[field + i]);
    EXPECT_EQ(recorded, stub.size());
}

TEST_F(tolsfx_test, ArchiveIsFoundExactlyAtTheEndOfTheStub) {
    const writer::archive a = archive_of({writer::stored_file("one.txt", to_bytes("one\n"), stamp_1993)});

    // The same archive first runs unshifted, which shows that the failures below come from the
    // extra byte alone.
    const fs::path exact = make(a);
    const program_result extracted = run(exact);
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(extracted.out, crlf(banner + "one.txt Fri Apr 02 09:05:07 1993\n"));
    EXPECT_EQ(read_file(work / "one.txt"), "one\n");
    // Leaves work/ empty again, so that the checks below can require that nothing was written.
    fs::remove(work / "one.txt");

    // One byte between stub and archive moves the archive header off the
    // archive base: the stub must not find it.
    for (const std::string_view junk : {std::string_view("\0", 1), std::string_view("T")}) {
        // The NUL is given with its length, since a view made from the bare literal would be empty
        // and shift nothing.
        const fs::path shifted = make(a, junk);
        const program_result r = run(shifted);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, banner + shifted.string() + " not a Tolvane archive file\n");
        EXPECT_TRUE(entries_of(work).empty());
    }
}

// --- Extraction ------------------------------------------------------------

class tolsfx_arguments_test : public tolsfx_test, public ::testing::WithParamInterface<std::vector<std::string>> {};

// No argument is an option, a target or a request for a usage text: every
// run extracts everything, verbosely, in binary mode, with times restored.
TEST_P(tolsfx_arguments_test, ArgumentsChangeNothing) {
    const sample s;
    const fs::path setup = make(s.archive());
    // GetParam holds the arguments of this run; the expected output and files are the same for
    // every set of them.
    const program_result r = run(setup, GetParam());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, crlf(sample::output()));
    EXPECT_EQ(r.err, banner);
    expect_sample_extracted(s);
}

// The values mix option-like words, a lone dash, and words that equal or resemble names of
// members, which would select something if the stub read its arguments.
INSTANTIATE_TEST_SUITE_P(Arguments, tolsfx_arguments_test,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-x"},
                                           std::vector<std::string>{"-v"}, std::vector<std::string>{"foo"},
                                           std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"-t", "-u", "-l"},
                                           std::vector<std::string>{"beta"}, std::vector<std::string>{"-"},
                                           std::vector<std::string>{"-V", "alpha.txt", "extra"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& param) {
                             // Joins the arguments with spaces for the name of the test; the empty
                             // list gives an empty text, and the index goes along with it.
                             std::string joined;
                             for (const std::string& arg : param.param) joined += (joined.empty() ? "" : " ") + arg;
                             return param_name(param.index, joined);
                         });

TEST_F(tolsfx_test, RunsUnderAnotherNameThroughASymbolicLink) {
    const sample s;
    const fs::path setup = make(s.archive());
    // The link gets a directory of its own, because expect_sample_extracted allows nothing but
    // setup in bin/.
    fs::create_directory(scratch / "links");
    fs::create_symlink(setup, scratch / "links" / "install-me");
    run_options options;
    // A bare name, which leads to no file from work/: the stub has to find its archive without it.
    options.argv0 = "install-me";
    const program_result r = run(scratch / "links" / "install-me", {}, "", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, crlf(sample::output()));
    EXPECT_EQ(r.err, banner);
    expect_sample_extracted(s);
}

TEST_F(tolsfx_test, BannerGoesOnlyToACharacterDeviceStandardOutput) {
    const sample s;
    run_options options;
    // /dev/null is a character device, so the banner goes there and standard error stays empty; in
    // the other runs standard output is captured and standard error gets a copy.
    options.stdout_to_null = true;
    const program_result r = run(make(s.archive()), {}, "", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    expect_sample_extracted(s);
}

// Each existing file is replaced only after a yes; a no skips the member and
// leaves the old file, contents and time, as it was.
TEST_F(tolsfx_test, OverwritePromptTakesItsAnswerFromStandardInput) {
    // The input answers two questions, alpha.txt first and beta.bin second. delta.dat does not
    // exist beforehand, so nothing is asked about it.
    struct answer_case {
        const char* input;
        bool replace_alpha;
        bool replace_beta;
    };
    // In these cases a y or Y anywhere in the line is a yes, so "okay" and "nY" replace the file.
    // An empty line, another letter or the end of the input keeps it.
    const answer_case cases[] = {
        {"y\ny\n", true, true},  {"n\nn\n", false, false}, {"yes\nno\n", true, false},
        {"\nY\n", false, true},  {"okay\nx\n", true, false}, {"", false, false},
        {"n\r\nnY\n", false, true},
    };
    const sample s;
    const fs::path setup = make(s.archive());
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.input);
        // All cases share one work/, so the files of the case before have to go first.
        for (const auto& name : entries_of(work)) fs::remove(work / name);
        write_file(work / "alpha.txt", "old alpha");
        write_file(work / "beta.bin", "old beta");
        // An old time far from now tells a file left alone from one written again with the same
        // contents.
        fs::last_write_time(work / "alpha.txt", fs::file_time_type::clock::now() - std::chrono::hours(1000));
        // Read back from the file system rather than computed, so that any rounding there is
        // already in the value.
        const std::int64_t old_alpha_time = modification_time(work / "alpha.txt");
        const std::int64_t old_beta_time = modification_time(work / "beta.bin");

        const program_result r = run(setup, {}, c.input);
        EXPECT_EQ(r.exit_code, 0);
        // The question follows the member's line whether the answer is yes or no, and the answer
        // itself is not echoed to standard output.
        EXPECT_EQ(r.out, crlf(banner + "alpha.txt Fri Apr 02 09:05:07 1993\n" + prompt("alpha.txt") +
                              "Welcome to the test\n" + "beta.bin Sun Sep 09 01:46:41 2001\n" + prompt("beta.bin") +
                              "Compressed notice\nsecond line\n" + "delta.dat Tue Dec 30 23:59:59 1969\n"));
        EXPECT_EQ(r.err, banner);
        if (c.replace_alpha) {
            expect_file("alpha.txt", s.alpha, stamp_1993);
        } else {
            EXPECT_EQ(read_file(work / "alpha.txt"), "old alpha");
            EXPECT_EQ(modification_time(work / "alpha.txt"), old_alpha_time);
        }
        if (c.replace_beta) {
            expect_file("beta.bin", s.beta, stamp_2001);
        } else {
            EXPECT_EQ(read_file(work / "beta.bin"), "old beta");
            EXPECT_EQ(modification_time(work / "beta.bin"), old_beta_time);
        }
        // A no skips one member and does not end the run, so the last file has to be there in
        // every case.
        expect_file("delta.dat", s.delta, stamp_1969);
        EXPECT_EQ(entries_of(work), (std::vector<std::string>{"alpha.txt", "beta.bin", "delta.dat"}));
    }
}

// File times are the stamps themselves: no rounding to two seconds, no 1980
// window, whole seconds.
TEST_F(tolsfx_test, RestoresEveryStampExactly) {
    struct stamp_case {
        std::int32_t stamp;
        const char* text;
    };
    // Zero and one sit at the start of the epoch, and the last two are the ends of the 32-bit
    // range. The lowest is written as a difference because 2147483648 does not fit a 32-bit int
    // before the minus sign is applied.
    const stamp_case cases[] = {
        {0, "Thu Jan 01 00:00:00 1970\n"},
        {1, "Thu Jan 01 00:00:01 1970\n"},
        {stamp_1993, "Fri Apr 02 09:05:07 1993\n"},
        {stamp_2001, "Sun Sep 09 01:46:41 2001\n"},
        {stamp_1969, "Tue Dec 30 23:59:59 1969\n"},
        {2147483647, "Tue Jan 19 03:14:07 2038\n"},
        {-2147483647 - 1, "Fri Dec 13 20:45:52 1901\n"},
    };
    writer::archive a;
    std::string expected = banner;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "file" + std::to_string(i);
        // Each file has one line more than the one before, so that swapped contents would be
        // noticed.
        const bytes contents = numbered_lines(static_cast<int>(i) + 1);
        // Even indexes are compressed and odd ones stored, so both kinds of member have their
        // times checked.
        a.members.push_back(i % 2 == 0 ? writer::compressed_file(name, contents, cases[i].stamp)
                                       : writer::stored_file(name, contents, cases[i].stamp));
        expected += name + " " + cases[i].text;
    }
    const program_result r = run(make(a));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, crlf(expected));
    // The contents are made again from the index, by the same rule as in the loop above.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        expect_file("file" + std::to_string(i), numbered_lines(static_cast<int>(i) + 1), cases[i].stamp);
}

// --- Concatenated archives -------------------------------------------------

class tolsfx_concatenated_test : public tolsfx_test, public ::testing::WithParamInterface<bool> {
protected:
    // An inner archive of two files inside an outer archive whose later
    // members must never be read.
    writer::archive outer(const writer::archive& inner) {
        // The parameter chooses whether the inner archive is compressed within the outer one. Any
        // trace of outer-only, in the output or in work/, means that the walk went on too far.
        return writer::concatenated(writer::build(inner), GetParam(), stamp_2023,
                                    {writer::stored_file("outer-only", to_bytes("not read"), stamp_1993)});
    }
    sample s;
};

TEST_P(tolsfx_concatenated_test, InnerArchiveIsUnpackedAndRemoved) {
    const program_result r = run(make(outer(s.archive())));
    EXPECT_EQ(r.exit_code, 0);
    // The sample's output begins with the banner, which is printed once here, ahead of the line
    // for the inner archive; substr drops the second copy.
    EXPECT_EQ(r.out, crlf(banner + "Tolvane.cat Tue Nov 14 22:13:20 2023\n" + sample::output().substr(banner.size())));
    EXPECT_EQ(r.err, banner);
    // This listing also proves that Tolvane.cat was removed and that outer-only was not unpacked.
    expect_sample_extracted(s);
}

// A member of the inner archive named like the inner archive file would
// overwrite the archive being read: it is skipped, and the walk goes on.
TEST_P(tolsfx_concatenated_test, InnerArchiveFileIsNeverWrittenByItsMembers) {
    const writer::archive inner = archive_of({writer::stored_file("Tolvane.cat", to_bytes("impostor"), stamp_1993),
                                              writer::stored_file("after.txt", to_bytes("after"), stamp_2001)});
    // The input holds a yes, so that a question about Tolvane.cat, if one were asked, would lead
    // to the overwriting that the test forbids.
    const program_result r = run(make(outer(inner)), {}, "y\n");
    EXPECT_EQ(r.exit_code, 0);
    // The skipped member has neither a line of its own nor a question on standard output; the
    // notice goes to standard error.
    EXPECT_EQ(r.out, crlf(banner + "Tolvane.cat Tue Nov 14 22:13:20 2023\n" + "after.txt Sun Sep 09 01:46:41 2001\n"));
    EXPECT_EQ(r.err, banner + "Skipping Tolvane.cat: it is the archive being read\n");
    EXPECT_EQ(entries_of(work), std::vector<std::string>{"after.txt"});
}

// A fatal error in the inner archive leaves the inner archive file behind,
// exactly as it was unpacked.
TEST_P(tolsfx_concatenated_test, DamagedInnerArchiveLeavesItsFile) {
    // An end offset that claims more entries than there are.
    const writer::archive inner = archive_of({writer::stored_file("first.txt", to_bytes("first"), stamp_1993)}, 1000);
    const program_result r = run(make(outer(inner)));
    // The damage shows up only after the first member is out, so the run fails and first.txt
    // remains all the same.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, crlf(banner + "Tolvane.cat Tue Nov 14 22:13:20 2023\n" + "first.txt Fri Apr 02 09:05:07 1993\n"));
    EXPECT_EQ(r.err, banner + "Archive Tolvane.cat is damaged\n");
    // Capitals sort before small letters in this listing, hence the order.
    EXPECT_EQ(entries_of(work), (std::vector<std::string>{"Tolvane.cat", "first.txt"}));
    EXPECT_EQ(read_file(work / "Tolvane.cat"), as_string(writer::build(inner)));
}

INSTANTIATE_TEST_SUITE_P(StoredAndCompressed, tolsfx_concatenated_test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "compressed" : "stored");
                         });

// --- Bytes after the archive -----------------------------------------------

TEST_F(tolsfx_test, BytesAfterTheReadingLimitAreIgnored) {
    const sample s;
    // What follows the archive in the file, with a label for failure messages.
    struct trailing_case {
        const char* label;
        bytes trailing;
    };
    // The first two would unpack or ask questions if the walk went on past the limit, while the
    // last two would more likely be reported as damage.
    const trailing_case cases[] = {
        {"an entry", writer::entry_bytes(writer::stored_file("extra.txt", to_bytes("extra"), stamp_1993))},
        {"a whole archive", writer::build(s.archive())},
        {"noise", noise(100000, 3)},
        {"a truncated entry", bytes{1, 2, 3, 4, 5}},
    };
    for (const trailing_case& c : cases) {
        SCOPED_TRACE(c.label);
        // The files of the case before would otherwise lead to questions about overwriting, and
        // the output would differ.
        for (const auto& name : entries_of(work)) fs::remove(work / name);
        writer::archive a = s.archive();
        a.trailing = c.trailing;
        const program_result r = run(make(a));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, crlf(sample::output()));
        EXPECT_EQ(r.err, banner);
        expect_sample_extracted(s);
    }
}

// --- The same archive through tolex ----------------------------------------

struct same_as_tolex_case {
    // One archive with the surroundings of its run. The expected result is not part of the case,
    // since the run of tolex supplies it.
    const char* label;
    writer::archive archive;
    std::map<std::string, std::string> existing;  // files in the current directory beforehand
    std::string input;
    std::string tz = "UTC";
};

// Gathers archives that are whole, cut short or oddly built. None of them says what should happen,
// so a new case needs only its setup; but names of extracted files that are new and six characters
// long must be added to the list in files_of.
std::vector<same_as_tolex_case> same_as_tolex_cases() {
    const sample s;
    std::vector<same_as_tolex_case> cases;
    cases.push_back({"every kind of member", s.archive(), {}, ""});
    cases.push_back({"another time zone", s.archive(), {}, "", "America/New_York"});
    cases.push_back({"no members", writer::archive{}, {}, ""});
    {
        writer::archive a = s.archive();
        a.end_offset = 0;
        cases.push_back({"end offset 0", a, {}, ""});
    }
    {
        // The limit falls inside the second member: it is handled whole, and
        // the walk stops after it.
        writer::archive a = s.archive();
        // The second entry starts at 14 plus the size of the first, so the limit lies 3 bytes into
        // it.
        a.end_offset = static_cast<std::int32_t>(14 + writer::entry_bytes(a.members[0]).size() + 3);
        cases.push_back({"limit inside a member", a, {}, ""});
    }
    // The answers are no for alpha.txt and yes for beta.bin, in the order in which the members
    // come.
    cases.push_back({"existing files", s.archive(), {{"alpha.txt", "old"}, {"beta.bin", "old"}}, "n\ny\n"});
    cases.push_back({"concatenated, stored", writer::concatenated(writer::build(s.archive()), false, stamp_2023), {}, ""});
    cases.push_back(
        {"concatenated, compressed", writer::concatenated(writer::build(s.archive()), true, stamp_2023), {}, ""});
    {
        // The member with an ordinary name comes last, so the comparison also covers what happens
        // after the other two.
        const writer::archive a = archive_of({writer::stored_file("../evil", to_bytes("x")),
                                              writer::stored_file("/abs", to_bytes("x")),
                                              writer::stored_file("ok", to_bytes("fine"), stamp_1993)});
        cases.push_back({"names outside the current directory", a, {}, ""});
    }
    {
        writer::archive a = s.archive();
        // build runs here before truncate_to is set, so it gives the full size, and the archive
        // loses its last 100 bytes.
        a.truncate_to = writer::build(a).size() - 100;
        cases.push_back({"damaged", a, {}, ""});
    }
    {
        writer::archive a = s.archive();
        // Index 2 is beta.bin, so a file and a display member come before the invalid entry and
        // others after it.
        a.members[2].code = 'X';
        cases.push_back({"invalid entry code", a, {}, ""});
    }
    {
        writer::archive inner = s.archive();
        writer::archive a;
        a.kind = 'C';
        // Here the inner archive sits in a display member rather than a file. The Tolvane.cat that
        // exists beforehand shows whether either program touches it.
        a.members = {writer::stored_display("Tolvane.cat", writer::build(inner), stamp_2023)};
        cases.push_back({"concatenated with a display member first", a, {{"Tolvane.cat", "keep me"}}, ""});
    }
    return cases;
}

// The files of a directory by name, except that a temporary file left by a
// fatal error, whose name is made up anew on every run, goes by its role.
std::map<std::string, fs::path> files_of(const fs::path& dir) {
    // Names that belong to members, which are never taken for temporary ones.
    const std::vector<std::string> member_names = {"alpha.txt", "beta.bin", "delta.dat", "Tolvane.cat", "ok"};
    std::map<std::string, fs::path> files;
    for (const std::string& name : entries_of(dir)) {
        const bool temporary =
            name.size() == 6 && std::find(member_names.begin(), member_names.end(), name) == member_names.end();
        // Two temporary files would both want the same key; the second emplace then fails, and so
        // does the test.
        EXPECT_TRUE(files.emplace(temporary ? "(temporary file)" : name, dir / name).second) << name;
    }
    return files;
}

// tolex -v and the stub run the same walk: the same files with the same
// times, and the same output but for the archive's name in messages.
TEST_F(tolsfx_test, ExtractsLikeTolexVerbose) {
    for (const same_as_tolex_case& c : same_as_tolex_cases()) {
        SCOPED_TRACE(c.label);
        // Each case has fresh directories, one for each program, so nothing is carried over from
        // the case before.
        scratch_dir dirs;
        const fs::path by_tolex = dirs / "tolex", by_stub = dirs / "tolsfx";
        fs::create_directory(by_tolex);
        fs::create_directory(by_stub);
        for (const auto& [name, contents] : c.existing) {
            // Both programs find the same files in place, and so have the same questions to ask.
            write_file(by_tolex / name, contents);
            write_file(by_stub / name, contents);
        }
        const bytes archive = writer::build(c.archive);
        const fs::path archive_file = bin / "archive.tol";
        write_file(archive_file, archive);
        const fs::path setup = make_self_extracting(bin / "setup", archive);

        run_options options;
        options.input = c.input;
        options.env = {{"TZ", c.tz}};
        // Only the directory differs between the two runs; the input and the time zone stay as set
        // above.
        options.cwd = by_tolex;
        program_result tolex = run_program(TOLEX_PATH, {"-v", archive_file.string()}, options);
        options.cwd = by_stub;
        const program_result stub = run_program(setup, {}, options);

        EXPECT_EQ(stub.exit_code, tolex.exit_code);
        EXPECT_EQ(stub.out, tolex.out);
        // A run that succeeds must not mention the archive's path at all, so the replacement below
        // matters only for error messages.
        if (tolex.exit_code == 0) {
            EXPECT_EQ(tolex.out.find(archive_file.string()), std::string::npos);
            EXPECT_EQ(tolex.err.find(archive_file.string()), std::string::npos);
        }
        // Each program names the file it reads, so the path in the messages of tolex is exchanged
        // for that of the stub before they are compared.
        replace_all(tolex.err, archive_file.string(), setup.string());
        EXPECT_EQ(stub.err, tolex.err);

        const std::map<std::string, fs::path> tolex_files = files_of(by_tolex), stub_files = files_of(by_stub);
        std::vector<std::string> tolex_names, stub_names;
        for (const auto& entry : tolex_files) tolex_names.push_back(entry.first);
        for (const auto& entry : stub_files) stub_names.push_back(entry.first);
        // Stops here if the names differ, so that the lookup with at below finds every name.
        ASSERT_EQ(stub_names, tolex_names);
        for (const auto& [name, tolex_path] : tolex_files) {
            SCOPED_TRACE(name);
            const fs::path& stub_path = stub_files.at(name);
            EXPECT_EQ(read_file(stub_path), read_file(tolex_path));
            // A restored time is a whole second; a file whose time was not
            // restored carries the moment it was written, which differs
            // between the two runs.
            long tolex_ns = -1, stub_ns = -1;
            const std::int64_t tolex_time = modification_time(tolex_path, &tolex_ns);
            const std::int64_t stub_time = modification_time(stub_path, &stub_ns);
            // Both programs must have restored the time of this file, or neither; the seconds are
            // compared only when both did.
            EXPECT_EQ(stub_ns == 0, tolex_ns == 0);
            if (tolex_ns == 0) {
                EXPECT_EQ(stub_time, tolex_time);
            }
        }
    }
}

}  // namespace
}  // namespace tol::test
