/*
 * Runs the built tolex executable as a child process in a fresh scratch directory and checks what
 * a user would see: both outputs, the exit code, and the files left with their contents and times.
 * A test typically writes an archive made by the writer helpers, runs the program through the
 * fixture, and compares everything with expect(), which adds the banner itself. Runs that need an
 * answer at the right moment are driven through pipes by interactive_run. Near the end, seeded
 * random archives are compared with a small model of the selection rules, and the executables' own
 * bytes are searched for the banner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <signal.h>
#include <string>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/tolex/independent_crc.h"
#include "tests/support/archive_writer.h"

namespace tol {
namespace {

namespace fs = std::filesystem;
using test::archive_of;
using writer::bytes;
using writer::to_bytes;

// The bare time stamps of the shared fixtures, in seconds since 1970, so that they can go into
// members, into utc_text() and into comparisons with file times.
constexpr std::int32_t summer_2023 = test::summer_2023.stamp;
constexpr std::int32_t winter_1993 = test::winter_1993.stamp;
const std::string usage = "Usage: tolex [-v] [-t] archive [target]\n";
// Follows the archive's name directly, so a test writes the name and then this text, as in "c.tol"
// + no_inner_archive.
const std::string no_inner_archive = ": the first member of this concatenated archive gives no inner archive file\n";

const std::string& banner() { return test::banner; }
using test::prompt;
using test::utc_text;

std::string read_bytes(const fs::path& path) { return test::read_file(path); }

using test::crc32_bitwise;
using test::hex;

// Gives each test its own empty directory, the program's current directory in each run. Files stay
// there from one run to the next within a test, so a test that extracts twice must first delete
// what it extracted, or the program stops to ask about overwriting.
class tolex_test : public ::testing::Test {
protected:
    // Runs tolex in the scratch directory with TZ=UTC unless told otherwise.
    test::program_result tolex(const std::vector<std::string>& args, test::run_options options = {}) {
        // The options are a copy, so the caller's object can be used again for another run. The
        // working directory is replaced whatever the caller set; TZ is filled in below just when
        // the caller left it out.
        options.cwd = dir_.path();
        if (options.env.count("TZ") == 0) options.env["TZ"] = "UTC";
        return test::run_program(TOLEX_PATH, args, options);
    }
    // Standard output is a pipe, so the banner goes to both streams.
    void expect(const test::program_result& r, const std::string& out, const std::string& err, int exit_code) {
        // Pass `out` with plain line feeds: standard output is a text stream and gets "\r\n",
        // while standard error is compared as it stands.
        EXPECT_EQ(r.out, test::crlf(banner() + out));
        EXPECT_EQ(r.err, banner() + err);
        EXPECT_EQ(r.exit_code, exit_code);
    }
    // Builds the archive's bytes first; the overload below writes its text unchanged, which serves
    // for old files, decoys and damaged input.
    void put(const std::string& name, const writer::archive& a) { test::write_file(dir_ / name, writer::build(a)); }
    void put(const std::string& name, std::string_view contents) { test::write_file(dir_ / name, contents); }
    std::string get(const std::string& name) { return read_bytes(dir_ / name); }
    std::vector<std::string> entries() const { return dir_.entries(); }
    // Call this before reading the file's contents, since a read may itself move the access time.
    static std::int64_t access_time(const fs::path& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_atime;
    }

    test::scratch_dir dir_;
};

// ---------------------------------------------------------------------------
// Command line

TEST_F(tolex_test, NoArchiveNameGivesUsage) {
    // Options without an archive name. "-lx" and "-tx" are in the list because the second letter
    // must not count: were the x taken as -x, a checksum report would come instead of the usage
    // text.
    const std::vector<std::vector<std::string>> cases = {{}, {"-v"}, {"-v", "-t", "-u", "-l"}, {"-vt"}, {"-lx"},
                                                         {"-verbose", "-tx"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        expect(tolex(args), "", usage, 0);
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(tolex_test, BannerIsWhatThePackedTableHolds) {
    // Structure of the banner seen from outside: once on each stream, first
    // of all, and not echoed when standard output is a character device.
    const test::program_result r = tolex({});
    ASSERT_FALSE(banner().empty());
    EXPECT_EQ(r.err, banner() + usage);
    EXPECT_EQ(r.out, test::crlf(banner()));
    // The search starts at offset 1, past the copy that the output begins with, so a second banner
    // anywhere later would be found.
    EXPECT_EQ(r.err.find(banner(), 1), std::string::npos);
}

TEST_F(tolex_test, InvalidOptionsEndTheRun) {
    put("a.tol", archive_of({writer::stored_file("member", to_bytes("m"))}));
    // Each case has its bad option before any archive name. In {"-q", "-x"} the bad option is
    // reported and the valid -x after it gives no report.
    const std::vector<std::vector<std::string>> cases = {
        {"-V"}, {"-"}, {"-X"}, {"-T", "a.tol"}, {"-q", "-x"}, {"-v", "-", "-x"}, {"-Vx"}, {"-v", "-L", "a.tol"},
        {"-?"}, {"--"}, {"-v", "-", "a.tol"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::string bad;
        // Works out the argument that the message must name: the first one that is a lone dash or
        // whose second character is not one of v, t, u, l, x. For {"-v", "-", "-x"} that is "-".
        // The loop does not look for a leading dash, so an archive name placed first would be
        // taken for a bad option.
        for (const std::string& a : args)
            if (a.size() < 2 || std::string("vtulx").find(a[1]) == std::string::npos) {
                bad = a;
                break;
            }
        expect(tolex(args), "", "Invalid option " + bad + "\n", 1);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"a.tol"});
}

TEST_F(tolex_test, ChecksumReportOfTheOwnExecutable) {
    const std::string program = read_bytes(TOLEX_PATH);
    // Rounds up to whole 512-byte reads. An executable of 100000 bytes would take 196 reads and so
    // print 196 / 32 + 1 = 7 dots.
    const std::size_t reads = (program.size() + 511) / 512;
    const std::string dots(reads / 32 + 1, '.');
    put("a.tol", archive_of({writer::stored_file("member", to_bytes("m"))}));

    // Once -x is met, the rest of the line has no effect: the invalid -q or "-" is not reported,
    // and an archive name is neither opened nor missed.
    const std::vector<std::vector<std::string>> cases = {
        {"-x"}, {"-xyz"}, {"-x", "-q"}, {"-x", "-"}, {"-v", "-t", "-x"}, {"-x", "a.tol"}, {"-x", "missing.tol"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const test::program_result r = tolex(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, banner());
        // The min keeps substr() from throwing when the output is shorter than the banner; the
        // checks below then fail with a readable message.
        const std::string out = r.out.substr(std::min(r.out.size(), test::crlf(banner()).size()));
        // The copyright line is ours to word; everything else is fixed.
        const std::string head = dots + "\r\nTolvane File Compression/Archiving System\r\n";
        ASSERT_EQ(out.substr(0, head.size()), head);
        const std::size_t copyright_end = out.find("\r\n", head.size());
        ASSERT_NE(copyright_end, std::string::npos);
        const std::string copyright = out.substr(head.size(), copyright_end - head.size());
        EXPECT_FALSE(copyright.empty());
        // The line was cut at "\r\n", so a line feed still inside it would be one written without
        // its carriage return.
        EXPECT_EQ(copyright.find('\n'), std::string::npos);
        EXPECT_EQ(r.out, test::crlf(banner() + dots + "\nTolvane File Compression/Archiving System\n" + copyright +
                                    "\ntolex v1.02 " + hex(crc32_bitwise(program)) + "\n"));
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"a.tol"});
}

TEST_F(tolex_test, ChecksumReadsTheExecutableWhateverArgv0Says) {
    const std::string program = read_bytes(TOLEX_PATH);
    test::run_options options;
    // A name that leads to no file: the checksum still has to match the executable at TOLEX_PATH,
    // so argv[0] cannot be what the program opens.
    options.argv0 = "no-such-program";
    const test::program_result r = tolex({"-x"}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("tolex v1.02 " + hex(crc32_bitwise(program)) + "\r\n"), std::string::npos) << r.out;
}

TEST_F(tolex_test, OnlyTheCharacterAfterTheDashCounts) {
    put("a.tol", archive_of({writer::stored_file("m", to_bytes("m"), summer_2023)}));
    // -vt is verbose alone: the time is still restored.
    expect(tolex({"-vt", "a.tol"}), "m " + utc_text(summer_2023), "", 0);
    EXPECT_EQ(test::modification_time(dir_ / "m"), summer_2023);
    // The member must be gone before the next run, or that run would ask whether to overwrite it.
    fs::remove(dir_ / "m");
    expect(tolex({"-verbose", "a.tol"}), "m " + utc_text(summer_2023), "", 0);
    fs::remove(dir_ / "m");
    // -tv turns times off and leaves verbose off.
    const std::int64_t before = std::time(nullptr);
    expect(tolex({"-tv", "a.tol"}), "", "", 0);
    // The stamp of 2023 would fall far below this limit. The second of slack allows for a file
    // clock slightly behind time().
    EXPECT_GE(test::modification_time(dir_ / "m"), before - 1);
    fs::remove(dir_ / "m");
    // Both arguments count as -l, which is accepted and changes neither the empty output nor the
    // extraction.
    expect(tolex({"-l", "-lots", "a.tol"}), "", "", 0);
    EXPECT_EQ(get("m"), "m");
}

TEST_F(tolex_test, ArgumentAfterTheArchiveNameIsTheTarget) {
    put("a.tol", archive_of({writer::stored_file("-vfile", to_bytes("v"), summer_2023),
                             writer::stored_file("other", to_bytes("o"), summer_2023),
                             writer::stored_file("-VFILE2", to_bytes("V"), summer_2023)}));
    // The "-v" here selects names by their beginning, in either letter case, so "-vfile" and
    // "-VFILE2" come out and "other" does not. That it is not also taken as the verbose option
    // shows in the empty output; the two arguments after it have no effect.
    expect(tolex({"a.tol", "-v", "ignored", "-x"}), "", "", 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"-VFILE2", "-vfile", "a.tol"}));
}

// ---------------------------------------------------------------------------
// Opening the archive

TEST_F(tolex_test, ArchivesThatCannotBeRead) {
    fs::create_directory(dir_ / "folder");
    // The link exists as a directory entry but its target does not. It is expected to fail as the
    // folder does, at opening, and not with the message for a missing file.
    fs::create_symlink("nowhere", dir_ / "dangling");
    put("junk", "this is not an archive at all");
    put("empty", "");
    put("short", "Tolvane1");
    // A complete archive with just the signature changed, so nothing but the signature can be the
    // reason for refusing it. The next case does the same with another number.
    put("upper", [] {
            writer::archive a = archive_of({writer::stored_file("m", to_bytes("m"))});
            a.signature = "TOLVANE10";
            return a;
        }());
    put("version", [] {
            writer::archive a = archive_of({writer::stored_file("m", to_bytes("m"))});
            a.signature = "Tolvane20";
            return a;
        }());
    struct failure_case {
        std::string name;
        std::string err;
    };
    const failure_case cases[] = {
        {"missing.tol", "File missing.tol cannot be opened\n"},
        {"folder", "Cannot open file folder for mode rb \n"},
        {"dangling", "Cannot open file dangling for mode rb \n"},
        {"junk", "junk not a Tolvane archive file\n"},
        {"empty", "empty not a Tolvane archive file\n"},
        {"short", "short not a Tolvane archive file\n"},
        {"upper", "upper not a Tolvane archive file\n"},
        {"version", "version not a Tolvane archive file\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(tolex({"-v", c.name}), "", c.err, 1);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"dangling", "empty", "folder", "junk", "short", "upper", "version"}));
}

// The stub comes first, so the archive signature is not at the start of the file, and the archive
// behind the stub is not looked for.
TEST_F(tolex_test, SelfExtractingFileIsNotAnArchive) {
    std::string sfx = read_bytes(TOLSFX_PATH);
    const bytes archive = writer::build(archive_of({writer::stored_file("inside", to_bytes("i"))}));
    sfx.append(archive.begin(), archive.end());
    put("setup", sfx);
    expect(tolex({"setup"}), "", "setup not a Tolvane archive file\n", 1);
    EXPECT_EQ(entries(), std::vector<std::string>{"setup"});
}

// ---------------------------------------------------------------------------
// Concatenated archives

TEST_F(tolex_test, ConcatenatedArchives) {
    // 37 and 1000 share no factor, so the rows run through all the numbers from 0 to 999 before
    // they repeat. Five rounds of 7890 bytes make 39450 bytes.
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "row " + std::to_string(i * 37 % 1000) + "\n";
    // The target "be" used below selects "beta" and "Beta2" from this list but neither "alpha" nor
    // the display member "banner". The stamp 1 of the last member is one second after the start of
    // 1970.
    const bytes inner = writer::build(archive_of({writer::stored_file("alpha", to_bytes("A\n"), summer_2023),
                                                  writer::compressed_file("beta", to_bytes(big), winter_1993),
                                                  writer::stored_display("banner", to_bytes("inner text\n")),
                                                  writer::stored_file("Beta2", to_bytes("b2"), 1)}));
    for (const bool compressed : {false, true}) {
        for (const bool with_target : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (compressed ? "compressed" : "stored") << " inner archive, "
                                              << (with_target ? "target be" : "no target"));
            // Leftovers of the previous round would bring up overwrite prompts. entries() returned
            // a list of names, so deleting files while walking it is harmless.
            for (const std::string& name : entries()) fs::remove(dir_ / name);
            // The inner archive is the first member. The member "outer" behind it must leave no
            // trace in the output or in the directory.
            put("c.tol", writer::concatenated(inner, compressed, summer_2023,
                                              {writer::stored_file("outer", to_bytes("never read"))}));
            std::vector<std::string> args = {"-v", "c.tol"};
            if (with_target) args.push_back("be");
            const test::program_result r = tolex(args);
            if (with_target) {
                // The line for Tolvane.cat appears although the name does not begin with "be": the
                // target is applied to the inner members, not to the member that holds them.
                expect(r, "Tolvane.cat " + utc_text(summer_2023) + "beta " + utc_text(winter_1993) + "Beta2 " + utc_text(1),
                       "", 0);
                // Tolvane.cat itself is gone after the run. Upper-case letters sort before
                // lower-case ones, so Beta2 comes first.
                EXPECT_EQ(entries(), (std::vector<std::string>{"Beta2", "beta", "c.tol"}));
            } else {
                expect(r,
                       "Tolvane.cat " + utc_text(summer_2023) + "alpha " + utc_text(summer_2023) + "beta " +
                           utc_text(winter_1993) + "inner text\n" + "Beta2 " + utc_text(1),
                       "", 0);
                EXPECT_EQ(entries(), (std::vector<std::string>{"Beta2", "alpha", "beta", "c.tol"}));
                EXPECT_EQ(get("alpha"), "A\n");
                EXPECT_EQ(test::modification_time(dir_ / "alpha"), summer_2023);
            }
            EXPECT_EQ(get("beta"), big);
            EXPECT_EQ(test::modification_time(dir_ / "beta"), winter_1993);
        }
    }
}

TEST_F(tolex_test, ConcatenatedArchiveInTextModeKeepsTheInnerArchiveIntact) {
    const bytes inner = writer::build(archive_of({writer::stored_file("text", to_bytes("a\nb\n"))}));
    put("c.tol", writer::concatenated(inner, false));
    // With -u, line feeds in extracted files gain a carriage return. The inner archive holds line
    // feeds too, and had they been translated on the way to Tolvane.cat, its members could not
    // have been read back as they were.
    expect(tolex({"-u", "c.tol"}), "", "", 0);
    EXPECT_EQ(get("text"), "a\r\nb\r\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"c.tol", "text"}));
}

TEST_F(tolex_test, ConcatenatedArchiveWithADisplayMemberFirst) {
    // An existing file of the display member's name holds a valid archive:
    // had it been read, "leak" would appear.
    const bytes decoy = writer::build(archive_of({writer::stored_file("leak", to_bytes("leak"))}));
    const std::string decoy_text(decoy.begin(), decoy.end());
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed display" : "stored display");
        put("Tolvane.cat", decoy_text);
        writer::archive a;
        // Marks the archive as concatenated, so that its first member is expected to be an archive
        // file.
        a.kind = 'C';
        a.members = {compressed ? writer::compressed_display("Tolvane.cat", to_bytes("shown first\n"))
                                : writer::stored_display("Tolvane.cat", to_bytes("shown first\n")),
                     writer::stored_file("later", to_bytes("later"))};
        put("c.tol", a);
        // The display text is still shown, but it creates no file, so there is no inner archive to
        // go on with and the run fails. The member "later" is not extracted either.
        expect(tolex({"-v", "c.tol"}), "shown first\n", "c.tol" + no_inner_archive, 1);
        EXPECT_EQ(get("Tolvane.cat"), decoy_text);
        EXPECT_EQ(entries(), (std::vector<std::string>{"Tolvane.cat", "c.tol"}));
    }
}

TEST_F(tolex_test, ConcatenatedArchiveWhoseFirstMemberIsDeclined) {
    const bytes decoy = writer::build(archive_of({writer::stored_file("leak", to_bytes("leak"))}));
    const std::string decoy_text(decoy.begin(), decoy.end());
    const bytes inner = writer::build(archive_of({writer::stored_file("wanted", to_bytes("w"))}));
    put("c.tol", writer::concatenated(inner, true, summer_2023));
    // A plain no, the end of input and an empty line: all three must count as a refusal.
    for (const char* answer : {"n\n", "", "\n"}) {
        SCOPED_TRACE(::testing::Message() << "answer \"" << answer << "\"");
        put("Tolvane.cat", decoy_text);
        test::run_options options;
        options.input = answer;
        // The target "wanted" does not spare the user the question about Tolvane.cat, which has to
        // be written before the inner members can be looked at. Once it is declined, the run ends
        // with an error and the old file is not used in its place.
        expect(tolex({"-v", "c.tol", "wanted"}, options),
               "Tolvane.cat " + utc_text(summer_2023) + prompt("Tolvane.cat"), "c.tol" + no_inner_archive, 1);
        EXPECT_EQ(get("Tolvane.cat"), decoy_text);
        EXPECT_EQ(entries(), (std::vector<std::string>{"Tolvane.cat", "c.tol"}));
    }

    // Accepted, the existing file is replaced, walked and deleted.
    test::run_options yes;
    yes.input = "y\n";
    // Without -v the prompt is the whole output. At the end Tolvane.cat is deleted even though a
    // file of that name was there before the run.
    expect(tolex({"c.tol"}, yes), prompt("Tolvane.cat"), "", 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"c.tol", "wanted"}));
}

TEST_F(tolex_test, ConcatenatedArchiveWithAnUnsafeFirstName) {
    writer::archive a;
    a.kind = 'C';
    a.members = {writer::stored_file("../Tolvane.cat", writer::build(archive_of({})))};
    put("c.tol", a);
    // Two messages in order: the skipped name, then the lack of an inner archive. In an ordinary
    // archive a skipped name leaves the exit code at 0; here nothing remains to be walked, so it
    // is 1.
    expect(tolex({"c.tol"}), "",
           "Skipping ../Tolvane.cat: name leads outside the current directory\nc.tol" + no_inner_archive, 1);
    EXPECT_EQ(entries(), std::vector<std::string>{"c.tol"});
}

// ---------------------------------------------------------------------------
// Times, time zones, answers, text mode

TEST_F(tolex_test, TimesAreRestoredExactlyUnlessTIsGiven) {
    // Covers a stored, a compressed and an empty member. The stamp of the empty one, 0x7fffffff,
    // is the largest that a signed 32-bit number holds.
    put("a.tol", archive_of({writer::stored_file("s", to_bytes("s"), winter_1993),
                             writer::compressed_file("c", to_bytes("cccc cccc cccc"), summer_2023),
                             writer::stored_file("zero", {}, 0x7fffffff)}));
    expect(tolex({"a.tol"}), "", "", 0);
    const std::pair<const char*, std::int64_t> stamps[] = {{"s", winter_1993}, {"c", summer_2023}, {"zero", 0x7fffffff}};
    for (const auto& [name, stamp] : stamps) {
        SCOPED_TRACE(name);
        // Starts at -1, which is no valid count of nanoseconds, so a value that was not filled in
        // cannot pass for zero.
        long nanoseconds = -1;
        EXPECT_EQ(test::modification_time(dir_ / name, &nanoseconds), stamp);
        EXPECT_EQ(nanoseconds, 0);
        EXPECT_EQ(access_time(dir_ / name), stamp);
    }

    for (const auto& [name, stamp] : stamps) fs::remove(dir_ / name);
    const std::int64_t before = std::time(nullptr);
    expect(tolex({"-t", "a.tol"}), "", "", 0);
    // With -t the files keep the time of their writing. The stamps of "s" and "c" lie years back,
    // so a restored time would fall below the limit.
    for (const auto& [name, stamp] : stamps) {
        SCOPED_TRACE(name);
        EXPECT_GE(test::modification_time(dir_ / name), before - 1);
    }
}

TEST_F(tolex_test, VerboseLineFollowsTheTimeZone) {
    put("a.tol", archive_of({writer::stored_file("summer", to_bytes("s"), summer_2023),
                             writer::stored_file("winter", to_bytes("w"), winter_1993)}));
    struct zone_case {
        const char* tz;
        const char* summer;
        const char* winter;
    };
    // In a POSIX zone string the number is what must be added to reach UTC, so JST-9 is nine hours
    // ahead: 12:04 becomes 21:04. The New York rows also check daylight saving, four hours behind
    // in July and five in March.
    const zone_case cases[] = {
        {"UTC", "Sat Jul 01 12:04:05 2023\n", "Tue Mar 02 09:05:07 1993\n"},
        {"America/New_York", "Sat Jul 01 08:04:05 2023\n", "Tue Mar 02 04:05:07 1993\n"},
        {"EST5EDT", "Sat Jul 01 08:04:05 2023\n", "Tue Mar 02 04:05:07 1993\n"},
        {"JST-9", "Sat Jul 01 21:04:05 2023\n", "Tue Mar 02 18:05:07 1993\n"},
    };
    for (const zone_case& c : cases) {
        SCOPED_TRACE(c.tz);
        // On the first pass the files are not there yet, and remove() then simply returns false.
        fs::remove(dir_ / "summer");
        fs::remove(dir_ / "winter");
        test::run_options options;
        options.env["TZ"] = c.tz;
        expect(tolex({"-v", "a.tol"}, options), std::string("summer ") + c.summer + "winter " + c.winter, "", 0);
        // The file time is the instant itself, whatever the zone.
        EXPECT_EQ(test::modification_time(dir_ / "summer"), summer_2023);
        EXPECT_EQ(test::modification_time(dir_ / "winter"), winter_1993);
    }
}

TEST_F(tolex_test, OverwriteAnswersComeFromStandardInput) {
    put("a.tol", archive_of({writer::stored_file("one", to_bytes("new one"), summer_2023),
                             writer::compressed_file("two", to_bytes("new two two"), summer_2023),
                             writer::stored_file("three", to_bytes("new three"), summer_2023)}));
    struct answers_case {
        const char* input;
        bool one;
        bool two;
    };
    // The two flags say which file gets replaced. "yes" counts by its first letter, and the input
    // then ends, which declines the second file. In "\r\nY" the first line is a no, and the
    // capital Y is accepted without a line feed after it.
    const answers_case cases[] = {{"y\nn\n", true, false}, {"n\ny\n", false, true}, {"yes\n", true, false},
                                  {"\r\nY", false, true},  {"", false, false}};
    for (const answers_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "answers \"" << c.input << "\"");
        // Both old files are put back for each case, since the last one may have replaced them.
        // "three" is removed instead, so that a member with no file in its way is seen to be
        // written without a question.
        put("one", "old one");
        put("two", "old two");
        fs::remove(dir_ / "three");
        test::run_options options;
        options.input = c.input;
        expect(tolex({"-v", "a.tol"}, options),
               "one " + utc_text(summer_2023) + prompt("one") + "two " + utc_text(summer_2023) + prompt("two") +
                   "three " + utc_text(summer_2023),
               "", 0);
        EXPECT_EQ(get("one"), c.one ? "new one" : "old one");
        EXPECT_EQ(get("two"), c.two ? "new two two" : "old two");
        EXPECT_EQ(get("three"), "new three");
    }
}

TEST_F(tolex_test, TextModeWritesCarriageReturns) {
    // The three endings matter: a bare line feed, one that already has its carriage return, and
    // none at all.
    const std::string text = "first\nsecond\r\nthird";
    put("a.tol", archive_of({writer::stored_file("stored.txt", to_bytes(text)),
                             writer::compressed_file("packed.txt", to_bytes(text)),
                             writer::stored_file("Tolvane.cat", to_bytes(text)),
                             writer::stored_display("shown", to_bytes(text))}));
    expect(tolex({"-u", "a.tol"}), text, "", 0);
    // The translation does not look at what comes before a line feed, so "second\r\n" ends up with
    // two carriage returns.
    const std::string translated = "first\r\nsecond\r\r\nthird";
    EXPECT_EQ(get("stored.txt"), translated);
    EXPECT_EQ(get("packed.txt"), translated);
    // A member named Tolvane.cat is left untranslated even in this archive, which is not marked as
    // concatenated.
    EXPECT_EQ(get("Tolvane.cat"), text);

    for (const char* name : {"stored.txt", "packed.txt", "Tolvane.cat"}) fs::remove(dir_ / name);
    expect(tolex({"a.tol"}), text, "", 0);
    EXPECT_EQ(get("stored.txt"), text);
    EXPECT_EQ(get("packed.txt"), text);
}

TEST_F(tolex_test, BannerIsNotEchoedWhenStandardOutputIsACharacterDevice) {
    test::run_options options;
    // Nothing can be captured from the null device, so the expected standard output is empty in
    // each run here. The sign that the banner was not echoed is its absence from standard error.
    options.stdout_to_null = true;
    const test::program_result usage_run = tolex({}, options);
    EXPECT_EQ(usage_run.err, usage);
    EXPECT_EQ(usage_run.out, "");
    EXPECT_EQ(usage_run.exit_code, 0);

    const test::program_result missing = tolex({"missing"}, options);
    EXPECT_EQ(missing.err, "File missing cannot be opened\n");
    EXPECT_EQ(missing.exit_code, 1);

    put("a.tol", archive_of({writer::stored_file("m", to_bytes("m"))}));
    const test::program_result ok = tolex({"-v", "a.tol"}, options);
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(get("m"), "m");
}

// ---------------------------------------------------------------------------
// Interactive runs, driven by hand

// A tolex process whose standard input stays open until the test writes to
// it, with standard output on a pipe or on a given file.
class interactive_run {
public:
    // Makes three pipes and forks; the child puts its ends on descriptors 0 to 2 and becomes
    // tolex. Ignoring SIGPIPE holds for the whole test process from here on, and is passed on to
    // the child, since an ignored signal stays ignored across exec.
    interactive_run(const fs::path& cwd, const std::vector<std::string>& args, const char* stdout_file = nullptr) {
        int in_pipe[2], out_pipe[2], err_pipe[2];
        ::signal(SIGPIPE, SIG_IGN);  // a write to a program that has ended fails instead
        // Throws instead of using ASSERT, which cannot be used in a constructor.
        if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in_pipe[0], 0);
            // With a file given, the output pipe is still made but has no writer left once both
            // processes have closed their ends, so draining it ends at once with no data.
            if (stdout_file != nullptr)
                ::dup2(::open(stdout_file, O_WRONLY), 1);
            else
                ::dup2(out_pipe[1], 1);
            ::dup2(err_pipe[1], 2);
            // The copies on 0 to 2 remain. Were in_pipe[1] left open, the child would itself hold
            // a write end of its own standard input and could not see its end after finish()
            // closes the other one.
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
            // _exit() and not exit(): the child is a copy of the test process and must not flush
            // its buffers or run its exit handlers.
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            // execv() takes pointers to non-const characters but does not change them, hence the
            // casts. The strings belong to `args`, which outlives the call, and the list must end
            // with a null pointer.
            std::vector<char*> argv = {const_cast<char*>(TOLEX_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::setenv("TZ", "UTC", 1);
            ::execv(TOLEX_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        // The child's ends are closed in this process by now. If it kept a write end of an output
        // pipe, drain() would wait forever for the end of the data.
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        err_ = err_pipe[0];
    }
    // Matters when a failed ASSERT leaves a test before finish(). Closing standard input first
    // lets a program that waits for an answer see the end and stop, so that waitpid() returns.
    // After finish() all four values are -1 and nothing is done.
    ~interactive_run() {
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::close(fd);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    // Reads standard output until it ends with `text`; false after 10 s.
    bool wait_for_output(const std::string& text) {
        // Each round counts as 10 ms even when poll() returns at once with data, so there are at
        // most 1000 rounds and the wait may end sooner than the ten seconds.
        for (int waited = 0; waited < 10000; waited += 10) {
            // The text must be the very end of all that was read so far. This holds for a program
            // stopped at a prompt; text already followed by more output is not found.
            if (out.size() >= text.size() && out.compare(out.size() - text.size(), text.size(), text) == 0) return true;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                // The program has closed its output, or the read failed: what is awaited can no
                // longer come.
                if (n <= 0) return false;
                out.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return false;
    }
    void answer(const std::string& text) {
        EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Closes standard input, drains both outputs and returns the exit code.
    int finish() {
        ::close(in_);
        // Tells the destructor that this descriptor is already closed; drain() and the end of this
        // function do the same for the others. Call finish() once per run.
        in_ = -1;
        // Standard output is read to its end before standard error is touched, so a run may write
        // no more to standard error than a pipe holds, or both sides would wait for each other.
        drain(out_, out);
        drain(err_, err);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // A program ended by a signal gives -1, the same value that program_result uses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out;
    std::string err;

private:
    // Takes the descriptor by reference to set it to -1 after closing it, and adds to the text
    // that wait_for_output() has already collected.
    static void drain(int& fd, std::string& text) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        fd = -1;
    }
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

TEST_F(tolex_test, PromptIsVisibleBeforeTheAnswerIsAwaited) {
    put("a.tol", archive_of({writer::stored_file("one", to_bytes("new one"), summer_2023),
                             writer::stored_file("two", to_bytes("new two"), summer_2023)}));
    put("one", "old one");
    put("two", "old two");
    interactive_run run(dir_.path(), {"-v", "a.tol"});
    // The prompt stands outside crlf() because it holds no line feed. For the same reason a
    // line-buffered stream would hold it back, and the program has to flush it before it waits.
    const std::string first = test::crlf(banner() + "one " + utc_text(summer_2023)) + prompt("one");
    // An ASSERT, so that no answer is sent to a program that has not asked.
    ASSERT_TRUE(run.wait_for_output(first)) << run.out;
    run.answer("y\n");
    ASSERT_TRUE(run.wait_for_output(test::crlf("two " + utc_text(summer_2023)) + prompt("two"))) << run.out;
    run.answer("n\n");
    EXPECT_EQ(run.finish(), 0);
    // The second verbose line follows the first prompt directly, since the answer comes through a
    // pipe and is not echoed.
    EXPECT_EQ(run.out, first + test::crlf("two " + utc_text(summer_2023)) + prompt("two"));
    EXPECT_EQ(run.err, banner());
    EXPECT_EQ(get("one"), "new one");
    EXPECT_EQ(get("two"), "old two");
}

TEST_F(tolex_test, FailedWriteToStandardOutputEndsWithExitCodeOne) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // /dev/full is a character device: the banner is not echoed.
    {
        // On Linux writes to /dev/full fail as if the disk were full. The usage text itself goes
        // to standard error and arrives, but the exit code is 1 instead of the usual 0.
        interactive_run run(dir_.path(), {}, "/dev/full");
        EXPECT_EQ(run.finish(), 1);
        EXPECT_EQ(run.err, usage + "Cannot write standard output\n");
    }
    put("a.tol", archive_of({writer::stored_file("m", to_bytes("m"), summer_2023)}));
    interactive_run run(dir_.path(), {"-v", "a.tol"}, "/dev/full");
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.err, "Cannot write standard output\n");
    // The failed verbose line does not stop the extraction: the member is written whole and gets
    // its time.
    EXPECT_EQ(get("m"), "m");
    EXPECT_EQ(test::modification_time(dir_ / "m"), summer_2023);
}

// ---------------------------------------------------------------------------
// Failures inside the member loop

TEST_F(tolex_test, UnsafeNamesAreSkippedWithoutChangingTheExitCode) {
    // A path upwards, an absolute path, and one that climbs out with backslashes, which therefore
    // count as separators too. The good member comes last to show that the loop goes on after each
    // skip.
    put("a.tol", archive_of({writer::stored_file("../up", to_bytes("u")), writer::stored_file("/abs", to_bytes("a")),
                             writer::compressed_file("a\\..\\..\\b", to_bytes("bbbbbb")),
                             writer::stored_file("ok", to_bytes("ok"), summer_2023)}));
    expect(tolex({"-v", "a.tol"}), "ok " + utc_text(summer_2023),
           "Skipping ../up: name leads outside the current directory\n"
           "Skipping /abs: name leads outside the current directory\n"
           "Skipping a\\..\\..\\b: name leads outside the current directory\n",
           0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.tol", "ok"}));
}

TEST_F(tolex_test, FatalMemberErrorsLeaveWhatWasWritten) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    bytes cut_codes = writer::lzw_compress(to_bytes(text));
    // Three bytes are 24 bits, more than the widest code of 12 bits, so the end code is lost and
    // the expander runs out of data.
    cut_codes.resize(cut_codes.size() - 3);
    writer::member cut = writer::compressed_file("partial", to_bytes(text));
    cut.data = cut_codes;
    writer::member invalid = writer::stored_file("bad", to_bytes("bad"));
    invalid.code = 'Z';
    writer::archive truncated = archive_of({writer::stored_file("first", to_bytes("first"), summer_2023),
                                            writer::stored_file("short", bytes(10000, 's'))});
    // The archive is built once at full length to learn its size, then limited to one byte less.
    // That byte belongs to the last member, so 9999 of its 10000 bytes can still be copied.
    truncated.truncate_to = writer::build(truncated).size() - 1;

    struct fatal_case {
        const char* what;
        writer::archive archive;
        std::string err;
        std::size_t leftover_temps;
    };
    // Each archive starts with the same good member, to show that it is finished, time included,
    // before the next one fails. In the second message two spaces stand together because the name
    // between them is empty.
    const fatal_case cases[] = {
        {"invalid code", archive_of({writer::stored_file("first", to_bytes("first"), summer_2023), invalid}),
         "Invalid file code Z\n", 0},
        {"empty name", archive_of({writer::stored_file("first", to_bytes("first"), summer_2023),
                                   writer::stored_file("", to_bytes("x"))}),
         "Cannot open file  for mode wb \n", 0},
        {"expander", archive_of({writer::stored_file("first", to_bytes("first"), summer_2023), cut}),
         "Premature end of data\n", 1},
        {"archive cut short", truncated, "Archive a.tol is damaged\n", 0},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : entries()) fs::remove(dir_ / name);
        put("a.tol", c.archive);
        const test::program_result r = tolex({"a.tol"});
        expect(r, "", c.err, 1);
        EXPECT_EQ(get("first"), "first");
        EXPECT_EQ(test::modification_time(dir_ / "first"), summer_2023);
        // Counts the files that no member accounts for. Their names are expected to be six
        // characters long, and only the failed expansion leaves one.
        std::size_t temps = 0;
        for (const std::string& name : entries())
            if (name != "a.tol" && name != "first" && name != "partial" && name != "short") {
                EXPECT_EQ(name.size(), 6u) << name;
                ++temps;
            }
        EXPECT_EQ(temps, c.leftover_temps);
    }
    // The partly expanded file and the partly copied one stay.
    EXPECT_EQ(get("short"), std::string(9999, 's'));
}

// ---------------------------------------------------------------------------
// Random archives

struct random_member {
    // The member as it goes into the archive, possibly compressed; the contents beside it are the
    // plain bytes that extraction or display must give.
    writer::member entry;
    std::string contents;
};

bytes random_contents(std::mt19937& rng) {
    const std::size_t sizes[] = {0, 1, 2, 100, 511, 4096, 8192, 8193, 20000, 70000};
    // One time in three, up to 299 bytes are added, so that sizes other than the listed ones occur
    // as well.
    const std::size_t size = sizes[rng() % std::size(sizes)] + (rng() % 3 == 0 ? rng() % 300 : 0);
    bytes data(size);
    switch (rng() % 3) {
    case 0:  // noise
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        break;
    case 1: {  // words and line feeds
        const char* words[] = {"alpha ", "beta ", "gamma\n", "\n", "delta epsilon ", "\r\n"};
        std::size_t i = 0;
        while (i < size) {
            const std::string w = words[rng() % std::size(words)];
            // The second condition cuts the last word short when it would run past the chosen
            // size.
            for (std::size_t k = 0; k < w.size() && i < size; ++k) data[i++] = static_cast<unsigned char>(w[k]);
        }
        break;
    }
    default:  // long runs of a few symbols
        // Two times in three the index is 0, and otherwise it is one of the three at random, so
        // about seven bytes in nine are "a" and long runs form.
        for (auto& b : data) b = static_cast<unsigned char>("ab\n"[rng() % 3 == 0 ? rng() % 3 : 0]);
    }
    return data;
}

// The test's own model of target selection: the name must begin with the target, ignoring the case
// of the letters a to z. "AB" selects "abc.de" but not "a", and an empty target would select every
// name.
bool matches(const std::string& name, const std::string& target) {
    if (name.size() < target.size()) return false;
    for (std::size_t i = 0; i < target.size(); ++i) {
        const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (fold(name[i]) != fold(target[i])) return false;
    }
    return true;
}

// The seed alone decides names, order, kinds, times and contents, so a failing seed can be run
// again. Names such as "ab" and "AB" need a file system that tells letter cases apart.
std::vector<random_member> random_members(unsigned seed) {
    std::mt19937 rng(seed);
    // Names that are prefixes of one another, in both letter cases.
    std::vector<std::string> names;
    for (const std::string stem : {"a", "ab", "abc", "AB", "Abc.d", "abc.de", "b", "B1", "b12", "x y", "-dash", "~"})
        names.push_back(stem);
    // Adds one character to a name picked from the whole list so far, so names can grow by several
    // characters and have others as their beginnings.
    for (int i = 0; i < 30; ++i) names.push_back(names[rng() % names.size()] + static_cast<char>("aB1.z_"[rng() % 6]));
    std::sort(names.begin(), names.end());
    // unique() drops just neighbouring duplicates, hence the sort before it. Two files of one name
    // would bring up an overwrite prompt that the expected output does not have.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::shuffle(names.begin(), names.end(), rng);

    std::vector<random_member> members;
    for (const std::string& name : names) {
        const bytes data = random_contents(rng);
        const auto stamp = static_cast<std::int32_t>(rng() % 0x7fffffffu);
        writer::member m;
        // The values 4 and 5 share the default, so plain compressed files are twice as frequent as
        // each other kind. Display names get "show " or "Show " in front, which keeps them apart
        // from the file names and lets a target select them alone.
        switch (rng() % 6) {
        case 0: m = writer::stored_file(name, data, stamp); break;
        case 1: m = writer::compressed_file(name, data, stamp, {.clear_when_full = true}); break;
        case 2: m = writer::stored_display("show " + name, data, stamp); break;
        case 3: m = writer::compressed_display("Show " + name, data, stamp); break;
        default: m = writer::compressed_file(name, data, stamp); break;
        }
        members.push_back({std::move(m), std::string(data.begin(), data.end())});
    }
    return members;
}

TEST_F(tolex_test, RandomArchivesExtractToExactlyTheirMembers) {
    for (const unsigned seed : {1u, 2u, 3u, 20260101u}) {
        const std::vector<random_member> members = random_members(seed);
        writer::archive a;
        for (const random_member& m : members) a.members.push_back(m.entry);
        const bytes built = writer::build(a);
        // No target selects everything, "AB" can match files but no display member, and "show B"
        // the reverse.
        for (const std::optional<std::string>& target : {std::optional<std::string>(), std::optional<std::string>("AB"),
                                                        std::optional<std::string>("show B")}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", target " << target.value_or("(none)"));
            for (const std::string& name : entries()) fs::remove(dir_ / name);
            test::write_file(dir_ / "random.tol", built);

            std::string expected_out;
            // Points into `members`, which stays unchanged for as long as the map is used.
            std::map<std::string, const random_member*> files;
            for (const random_member& m : members) {
                if (target && !matches(m.entry.name, *target)) continue;
                const bool display = m.entry.code == 'd' || m.entry.code == 'D';
                // A display member is announced by a verbose line only when a target was given;
                // without one, its text appears alone. Files are announced in both cases.
                if (!display || target) expected_out += m.entry.name + " " + utc_text(m.entry.time_stamp);
                if (display)
                    expected_out += m.contents;
                else
                    files[m.entry.name] = &m;
            }
            std::vector<std::string> args = {"-v", "random.tol"};
            if (target) args.push_back(*target);
            expect(tolex(args), expected_out, "", 0);

            std::vector<std::string> expected_entries = {"random.tol"};
            for (const auto& [name, m] : files) expected_entries.push_back(name);
            // The map is already in order, but the archive's own name has to find its place among
            // the others.
            std::sort(expected_entries.begin(), expected_entries.end());
            EXPECT_EQ(entries(), expected_entries);
            for (const auto& [name, m] : files) {
                SCOPED_TRACE(name);
                EXPECT_EQ(get(name), m->contents);
                long nanoseconds = -1;
                EXPECT_EQ(test::modification_time(dir_ / name, &nanoseconds), m->entry.time_stamp);
                EXPECT_EQ(nanoseconds, 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The banner is held packed, never as plain text

TEST(banner_storage, ProgramsDoNotHoldTheBannerAsPlainText) {
    std::string text = banner();
    // A very short banner could turn up in a program by chance, and an empty one would be found in
    // any file.
    ASSERT_GT(text.size(), 8u);
    // The line ending is cut off because the text could be held without it. If this shorter text
    // is absent, so is the whole.
    const std::string without_newline = text.substr(0, text.find_last_not_of("\r\n") + 1);
    for (const char* path : {TOLEX_PATH, TOLSFX_PATH}) {
        SCOPED_TRACE(path);
        const std::string program = read_bytes(path);
        // In an empty file every search below would come back with nothing and the test would pass
        // without testing.
        ASSERT_FALSE(program.empty());
        EXPECT_EQ(program.find(text), std::string::npos);
        EXPECT_EQ(program.find(without_newline), std::string::npos);
        // Nor as the letters of the banner every other byte (UTF-16 or similar).
        std::string spread;
        // Puts a zero byte after each character, so "ab" becomes the four bytes a, 0, b, 0.
        for (const char c : without_newline) {
            spread += c;
            spread += '\0';
        }
        EXPECT_EQ(program.find(spread), std::string::npos);
    }
}

}  // namespace
}  // namespace tol
