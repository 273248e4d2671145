/*
 * Runs the built tolist program as a separate process on small archives and compares standard
 * output, standard error and the exit code with literal texts. A test assembles a writer::archive,
 * often bends one field such as the end offset, a stored length or the size on disk, stores it
 * with put_archive in the scratch directory, then goes through run and expect_result. The cases
 * pin down the walk: a 14-byte archive header, then entries of time stamp, stored length, name,
 * line feed, code and data, followed until the position reaches the end offset. Lines printed
 * before damage is met stay in the output.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

namespace tol {
namespace {

using test::crlf;
using test::archive_of;
using writer::bytes;
using writer::to_bytes;

// Every run is in a fresh directory with the zone fixed, so that the time
// texts are known.
class tolist_test : public ::testing::Test {
protected:
    // The name is relative to the scratch directory and may hold a directory part, which has to
    // exist by then. Loops call this repeatedly with one name and rely on the new archive taking
    // the place of the old one.
    void put_archive(const std::string& name, const writer::archive& a) { test::write_file(dir_ / name, writer::build(a)); }

    // The working directory is the scratch directory, so tests pass bare names such as a.tl, and
    // those same names come back in the heading and the messages. A test that needs another zone
    // has to build its own run_options, as TimeTextFollowsTz does.
    test::program_result run(const std::vector<std::string>& args) {
        test::run_options options;
        options.cwd = dir_.path();
        options.env["TZ"] = "UTC0";
        return test::run_program(TOLIST_PATH, args, options);
    }

    // EXPECT is used in place of ASSERT so that one run reports a wrong output, message and exit
    // code together. Callers pass the listing through crlf, while messages on standard error are
    // compared with a plain line feed.
    static void expect_result(const test::program_result& r, std::string_view out, std::string_view err, int code) {
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.exit_code, code);
    }

    test::scratch_dir dir_;
};

// 1993-03-02 09:05:07 UTC: 8461 days and 32707 seconds after the epoch.
constexpr std::int32_t march_1993 = 8461 * 86400 + 32707;

// The data is a run of 'x' whatever the code says, even for 'L'. That is enough here because
// tolist skips over member data by its length and does not decode it. The default stamp 0 gives
// the text Thu Jan 01 00:00:00 1970 that most listings expect.
writer::member member_of(std::string name, unsigned char code, std::size_t length, std::int32_t stamp = 0) {
    writer::member m;
    m.name = std::move(name);
    m.code = code;
    m.time_stamp = stamp;
    m.data = bytes(length, 'x');
    return m;
}

// ---- command line ---------------------------------------------------------

TEST_F(tolist_test, NoArgumentsGivesUsageAndExitZero) {
    // The usage text goes to standard error although the exit code is 0, so a caller cannot tell
    // this case from a listing by the code alone.
    expect_result(run({}), "", "Usage: tolist archive [target]\n", 0);
}

TEST_F(tolist_test, FirstArgumentBeginningWithDashIsRefused) {
    // Even when a valid archive of that very name exists.
    put_archive("-v", archive_of({member_of("A", 'N', 1)}));
    // The whole argument is echoed, not just its first letter, and a lone dash is refused as well.
    // The second call shows that further arguments do not change the result: the first argument is
    // judged before a target is looked at.
    for (const std::string arg : {"-v", "-", "--", "-x", "--help", "-archive.tl"}) {
        SCOPED_TRACE(arg);
        expect_result(run({arg}), "", "Invalid option " + arg + "\n", 1);
        expect_result(run({arg, "target", "more"}), "", "Invalid option " + arg + "\n", 1);
    }
}

TEST_F(tolist_test, TargetBeginningWithDashIsATarget) {
    put_archive("a.tl", archive_of({member_of("-dash", 'N', 3), member_of("other", 'N', 4)}));
    // The dash rule holds for the first argument alone. Here -d is a plain prefix, so it selects
    // -dash and leaves out other.
    expect_result(run({"a.tl", "-d"}),
                  crlf("TL Archive file a.tl \n"
                       "-dash                3 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "", 0);
}

TEST_F(tolist_test, ArgumentsAfterTheTargetAreIgnored) {
    put_archive("a.tl", archive_of({member_of("ONE", 'N', 1), member_of("TWO", 'N', 2)}));
    // Were -v or ONE also read as an option or a second target, this would fail or list ONE. The
    // target t matches TWO regardless of letter case.
    expect_result(run({"a.tl", "t", "-v", "ONE"}),
                  crlf("TL Archive file a.tl \n"
                       "TWO                  2 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "", 0);
}

// ---- refusals -------------------------------------------------------------

TEST_F(tolist_test, MissingFileDirectoryAndDanglingLinkCannotBeOpened) {
    // On POSIX systems a directory can be opened for reading, so a successful open alone would not
    // give this refusal for sub. The link points at a name that does not exist.
    std::filesystem::create_directory(dir_ / "sub");
    std::filesystem::create_symlink("nowhere", dir_ / "dangling");
    for (const std::string name : {"missing.tl", "sub", "dangling", "sub/missing.tl", ""}) {
        SCOPED_TRACE(name);
        // The empty name gets the same message, which then holds two spaces in a row: "File
        // cannot be opened".
        expect_result(run({name}), "", "File " + name + " cannot be opened\n", 1);
    }
}

TEST_F(tolist_test, NotAnArchive) {
    struct case_t {
        const char* label;
        bytes content;
    };
    const bytes good = writer::build(archive_of({member_of("A", 'N', 1)}));
    // The inputs fail in two ways: too short for the 14-byte header, or long enough but with a
    // wrong signature. Eight bytes of correct signature are still refused, and so are 13 bytes of
    // a good archive, one short of the header. Index 0 is the capital T and index 7 the digit 1,
    // so both the letter case and the version digit count. The message is the same for all of
    // them.
    const case_t cases[] = {
        {"empty", {}},
        {"seven_bytes", to_bytes("Tolvane")},
        {"signature_only_first_eight", to_bytes("Tolvane1")},
        {"thirteen_bytes", bytes(good.begin(), good.begin() + 13)},
        {"lower_case", [&] { bytes b = good; b[0] = 't'; return b; }()},
        {"version_digit", [&] { bytes b = good; b[7] = '2'; return b; }()},
        {"text_file", to_bytes("just some text, long enough to be a header\n")},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        test::write_file(dir_ / "x.tl", c.content);
        expect_result(run({"x.tl"}), "", "x.tl not a Tolvane archive file\n", 1);
    }
}

TEST_F(tolist_test, SelfExtractingFileIsNotAnArchive) {
    const std::string stub = test::read_file(TOLSFX_PATH);
    ASSERT_FALSE(stub.empty());
    bytes file(stub.begin(), stub.end());
    const bytes archive = writer::build(archive_of({member_of("A", 'N', 1)}));
    // The archive is whole but starts after the stub, so the signature is not at offset 0. tolist
    // looks for it there and does not search further into the file.
    file.insert(file.end(), archive.begin(), archive.end());
    test::write_file(dir_ / "setup.exe", file);
    expect_result(run({"setup.exe"}), "", "setup.exe not a Tolvane archive file\n", 1);
}

TEST_F(tolist_test, NinthSignatureByteIsNotExamined) {
    writer::archive a = archive_of({member_of("A", 'N', 1)});
    // Same length as the usual signature, so the end offset and the kind byte stay where they
    // belong and only the ninth byte differs.
    a.signature = "Tolvane1?";
    put_archive("a.tl", a);
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "A                    1 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "", 0);
}

// ---- heading --------------------------------------------------------------

TEST_F(tolist_test, HeaderOnlyArchivesPrintTheHeadingAlone) {
    // End offsets of 14 and below, with members that must not be listed.
    for (const std::int32_t end : {14, 13, 1, 0, -1, INT32_MIN}) {
        SCOPED_TRACE(end);
        writer::archive a = archive_of({member_of("HIDDEN", 'N', 5)});
        // The walk starts at 14 and goes on while the position is below the end offset, compared
        // as signed numbers. With 14 the condition fails at once; -1 and INT32_MIN fail too,
        // whereas an unsigned comparison would take them for huge offsets and list HIDDEN. None of
        // these values counts as damage.
        a.end_offset = end;
        put_archive("a.tl", a);
        expect_result(run({"a.tl"}), crlf("TL Archive file a.tl \n"), "", 0);
    }
    put_archive("empty.tl", archive_of({}));
    expect_result(run({"empty.tl"}), crlf("TL Archive file empty.tl \n"), "", 0);
}

TEST_F(tolist_test, HeadingShowsTheNameAsTyped) {
    std::filesystem::create_directory(dir_ / "d");
    put_archive("d/A.TL", archive_of({}));
    // The path is neither normalised nor cut to its last component, and the letter case of A.TL is
    // kept.
    expect_result(run({"./d/../d/A.TL"}), crlf("TL Archive file ./d/../d/A.TL \n"), "", 0);
}

TEST_F(tolist_test, ArchiveNameOf80CharactersOrMore) {
    // Whether such a name is held whole or refused is open; it must do one
    // of the two cleanly, never overrun anything.
    std::string path;
    for (int i = 0; i < 12; ++i) {
        path += "directory" + std::to_string(i);
        // The directory is made before the slash is added, one level in each round, because
        // create_directory does not make missing parents. The twelve levels and archive.tl give a
        // path of 144 characters.
        std::filesystem::create_directory(dir_ / path);
        path += '/';
    }
    path += "archive.tl";
    ASSERT_GE(path.size(), 80u);
    put_archive(path, archive_of({member_of("A", 'N', 1)}));
    const test::program_result r = run({path});
    // A run that succeeds must show the full name and the member; a run that refuses must print
    // nothing on standard output and say something on standard error. The wording of that refusal
    // is left free on purpose.
    if (r.exit_code == 0) {
        EXPECT_EQ(r.out, crlf("TL Archive file " + path + " \n"
                              "A                    1 bytes              Thu Jan 01 00:00:00 1970\n"));
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
    // This name reaches 344 characters and its last component 210, and no such file exists. The
    // run has to fail with code 1 however it treats long names, and only the presence of a message
    // is checked.
    const std::string missing = path + std::string(200, 'm');
    const test::program_result m = run({missing});
    EXPECT_EQ(m.exit_code, 1);
    EXPECT_EQ(m.out, "");
    EXPECT_FALSE(m.err.empty());
}

TEST_F(tolist_test, ConcatenatedArchiveIsNotListed) {
    const bytes inner = writer::build(archive_of({member_of("INNER", 'N', 3)}));
    for (const bool compressed : {false, true}) {
        writer::archive a = writer::concatenated(inner, compressed, 0, {member_of("OUTER", 'N', 2)});
        put_archive("c.tl", a);
        // The remark follows the heading on the same line, after two spaces, and OUTER does not
        // appear. The result does not depend on whether the inner archive is held compressed.
        expect_result(run({"c.tl"}),
                      crlf("TL Archive file c.tl  (concatenated archive--contents not available)\n"), "", 0);
        // Not even a target or a damaged body changes that.
        a.truncate_to = 20;
        // Twenty bytes leave the 14-byte header whole and cut the first entry header after six
        // bytes. The heading needs no more than the archive header, so no damage is reported.
        put_archive("c.tl", a);
        expect_result(run({"c.tl", "INNER"}),
                      crlf("TL Archive file c.tl  (concatenated archive--contents not available)\n"), "", 0);
    }
}

TEST_F(tolist_test, OnlyUpperCaseCMeansConcatenated) {
    for (const unsigned char kind : {'c', 'N', '\0', 'P'}) {
        // Traced as a number because one of the kinds is a zero byte, which would not show as a
        // character.
        SCOPED_TRACE(int{kind});
        writer::archive a = archive_of({member_of("A", 'N', 1)});
        a.kind = kind;
        put_archive("a.tl", a);
        expect_result(run({"a.tl"}),
                      crlf("TL Archive file a.tl \n"
                           "A                    1 bytes              Thu Jan 01 00:00:00 1970\n"),
                      "", 0);
    }
}

// ---- member lines ---------------------------------------------------------

TEST_F(tolist_test, KindColumnByEntryCode) {
    // Two code values of different case mean display, 'D' and 'd', while compressed is the capital
    // 'L' alone. The ODD members cover neighbours of the known codes and the extremes 0 and 0xFF;
    // each leaves the kind column blank and is neither refused nor taken for damage.
    put_archive("a.tl", archive_of({
                            member_of("COMP.TXT", 'L', 10),
                            member_of("STORED.TXT", 'N', 11),
                            member_of("SHOW.TXT", 'D', 12),
                            member_of("show.txt", 'd', 13),
                            member_of("ODD1", 'X', 14),
                            member_of("ODD2", 'l', 15),
                            member_of("ODD3", 'n', 16),
                            member_of("ODD4", '\0', 17),
                            member_of("ODD5", 0xFF, 18),
                            member_of("ODD6", ' ', 19),
                        }));
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "COMP.TXT            10 bytes (compressed) Thu Jan 01 00:00:00 1970\n"
                       "STORED.TXT          11 bytes              Thu Jan 01 00:00:00 1970\n"
                       "SHOW.TXT            12 bytes (display)    Thu Jan 01 00:00:00 1970\n"
                       "show.txt            13 bytes (display)    Thu Jan 01 00:00:00 1970\n"
                       "ODD1                14 bytes              Thu Jan 01 00:00:00 1970\n"
                       "ODD2                15 bytes              Thu Jan 01 00:00:00 1970\n"
                       "ODD3                16 bytes              Thu Jan 01 00:00:00 1970\n"
                       "ODD4                17 bytes              Thu Jan 01 00:00:00 1970\n"
                       "ODD5                18 bytes              Thu Jan 01 00:00:00 1970\n"
                       "ODD6                19 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "", 0);
}

TEST_F(tolist_test, NameAndLengthColumns) {
    // 14 characters fill the name column; longer names push the line right,
    // as do lengths of eight digits and more. A zero-length member is
    // followed directly by the next entry header.
    writer::member huge = member_of("BIG.DAT", 'N', 10000000);
    put_archive("a.tl", archive_of({
                            member_of("", 'N', 0),
                            member_of("EXACTLY14CHARS", 'N', 9999999),
                            member_of("FIFTEEN_CHARS_X", 'L', 1),
                            member_of("a-much-longer-member-name.document", 'd', 0),
                            huge,
                            member_of("%s%d%n", 'N', 2),
                            member_of("sp ace", 'N', 1234567),
                        }));
    // The line is the name padded to 14, a space, the length right-aligned in 7, then the kind
    // column. The widths are minimums, so nothing is cut: FIFTEEN_CHARS_X moves the rest of its
    // line by one place and 10000000 by one more digit. The member %s%d%n has to appear letter for
    // letter, which shows that a name is printed as data and not used as a format.
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "                     0 bytes              Thu Jan 01 00:00:00 1970\n"
                       "EXACTLY14CHARS 9999999 bytes              Thu Jan 01 00:00:00 1970\n"
                       "FIFTEEN_CHARS_X       1 bytes (compressed) Thu Jan 01 00:00:00 1970\n"
                       "a-much-longer-member-name.document       0 bytes (display)    Thu Jan 01 00:00:00 1970\n"
                       "BIG.DAT        10000000 bytes              Thu Jan 01 00:00:00 1970\n"
                       "%s%d%n               2 bytes              Thu Jan 01 00:00:00 1970\n"
                       "sp ace         1234567 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "", 0);
}

TEST_F(tolist_test, HugeStoredLengthOnTheLastMember) {
    // Its data is missing: the skip runs past the end offset, the run ends.
    writer::archive a = archive_of({member_of("A", 'N', 1), member_of("HUGE", 'L', 0)});
    // HUGE's header ends at 40, so the skip leads to 123456829, beyond the end offset. The walk
    // stops there without reading, which is why a length with no data behind it passes when the
    // member is the last one.
    a.members[1].stored_length = 123456789;
    put_archive("a.tl", a);
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "A                    1 bytes              Thu Jan 01 00:00:00 1970\n"
                       "HUGE           123456789 bytes (compressed) Thu Jan 01 00:00:00 1970\n"),
                  "", 0);
}

TEST_F(tolist_test, SkipPast2GiBWrapsTheSignedPosition) {
    // MAX's header ends at 39; 39 + INT32_MAX taken as a signed 32-bit
    // offset is negative, so below the end offset: the walk reads another
    // header at the end of the file and finds the archive damaged.
    writer::archive a = archive_of({member_of("A", 'N', 1), member_of("MAX", 'L', 0)});
    // As 32-bit numbers, 39 + 2147483647 wraps to -2147483610. A wider position would lie past the
    // end offset and end the run with code 0, so changing the type of the position in tolist
    // changes this result.
    a.members[1].stored_length = INT32_MAX;
    put_archive("a.tl", a);
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "A                    1 bytes              Thu Jan 01 00:00:00 1970\n"
                       "MAX            2147483647 bytes (compressed) Thu Jan 01 00:00:00 1970\n"),
                  "Archive a.tl is damaged\n", 1);
}

TEST_F(tolist_test, TimeTextOfEachMember) {
    // The stamps are signed 32-bit seconds: -1 is one second before the epoch, and the greatest
    // value falls in January 2038. An unsigned reading would put OLD in the year 2106.
    put_archive("a.tl", archive_of({member_of("OLD", 'N', 1, -1), member_of("T93", 'N', 2, march_1993),
                                    member_of("MAX", 'N', 3, INT32_MAX)}));
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "OLD                  1 bytes              Wed Dec 31 23:59:59 1969\n"
                       "T93                  2 bytes              Tue Mar 02 09:05:07 1993\n"
                       "MAX                  3 bytes              Tue Jan 19 03:14:07 2038\n"),
                  "", 0);
}

TEST_F(tolist_test, TimeTextFollowsTz) {
    // In a TZ value the sign counts hours west of UTC, so JST-9 lies nine hours ahead. Taking nine
    // hours off the stamp brings the local text back to 09:05:07. run is bypassed because it fixes
    // the zone to UTC0.
    put_archive("a.tl", archive_of({member_of("T93", 'N', 2, march_1993 - 9 * 3600)}));
    test::run_options options;
    options.cwd = dir_.path();
    options.env["TZ"] = "JST-9";
    expect_result(test::run_program(TOLIST_PATH, {"a.tl"}, options),
                  crlf("TL Archive file a.tl \n"
                       "T93                  2 bytes              Tue Mar 02 09:05:07 1993\n"),
                  "", 0);
}

TEST_F(tolist_test, NamesOf78And79Characters) {
    const std::string name78(78, 'N');
    put_archive("a.tl", archive_of({member_of(name78, 'L', 3), member_of("NEXT", 'N', 1)}));
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n" + name78 +
                       "       3 bytes (compressed) Thu Jan 01 00:00:00 1970\n"
                       "NEXT                 1 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "", 0);

    // A 79-character name loses its last character, its line feed is taken
    // for the code (a blank kind column), and the skip ends one byte short:
    // the next header is read from the last data byte and cannot be whole.
    const std::string name79 = name78 + "Z";
    // In b.tl the name fills offsets 22 to 100, the line feed is at 101, the code at 102 and the
    // data at 103 to 105. The reader takes 101 for the code and skips 3 bytes from 102, which
    // brings it to 105. That is below the end offset 106, so it tries another header with one byte
    // left.
    put_archive("b.tl", archive_of({member_of(name79, 'L', 3)}));
    expect_result(run({"b.tl"}),
                  crlf("TL Archive file b.tl \n" + name78 + "       3 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "Archive b.tl is damaged\n", 1);
}

TEST_F(tolist_test, NameIsPrintedUpToAZeroByte) {
    // The explicit length 5 keeps the zero byte and CD in the stored name. The printed part is
    // padded to the column as if the name were just AB, while the walk still passes over all five
    // characters.
    put_archive("a.tl", archive_of({member_of(std::string("AB\0CD", 5), 'N', 1)}));
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "AB                   1 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "", 0);
}

// ---- target ---------------------------------------------------------------

TEST_F(tolist_test, TargetSelectsByCaseInsensitivePrefix) {
    // REA is shorter than the target read, so it tells a prefix test from a comparison of the
    // common length. xread holds the target in the middle, and the last name begins with a byte
    // outside ASCII.
    put_archive("a.tl", archive_of({member_of("README.TXT", 'N', 1), member_of("REA", 'N', 2),
                                    member_of("readme.doc", 'L', 3), member_of("xread", 'N', 4),
                                    member_of("\xe4rger", 'N', 5)}));
    const std::string heading = "TL Archive file a.tl \n";
    const std::string readme_txt = "README.TXT           1 bytes              Thu Jan 01 00:00:00 1970\n";
    const std::string rea = "REA                  2 bytes              Thu Jan 01 00:00:00 1970\n";
    const std::string readme_doc = "readme.doc           3 bytes (compressed) Thu Jan 01 00:00:00 1970\n";
    const std::string xread = "xread                4 bytes              Thu Jan 01 00:00:00 1970\n";
    const std::string aerger = "\xe4rger                5 bytes              Thu Jan 01 00:00:00 1970\n";
    struct case_t {
        std::vector<std::string> args;
        std::string listed;
    };
    // A target longer than the name does not match, as README.TXT2 shows. An empty target is a
    // prefix of every name and so equals no target. Case folding covers ASCII letters only: \xc4
    // does not find \xe4rger, although the two are a capital and small letter pair in Latin-1, yet
    // \xe4R does because R folds to r. No match is not an error: the heading stands alone and the
    // exit code is 0.
    const case_t cases[] = {
        {{"a.tl", "read"}, readme_txt + readme_doc},
        {{"a.tl", "READ"}, readme_txt + readme_doc},
        {{"a.tl", "rea"}, readme_txt + rea + readme_doc},
        {{"a.tl", "README.TXT"}, readme_txt},
        {{"a.tl", "README.TXT2"}, ""},
        {{"a.tl", "nothing"}, ""},
        {{"a.tl", ""}, readme_txt + rea + readme_doc + xread + aerger},
        {{"a.tl"}, readme_txt + rea + readme_doc + xread + aerger},
        {{"a.tl", "\xc4"}, ""},
        {{"a.tl", "\xe4R"}, aerger},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        expect_result(run(c.args), crlf(heading + c.listed), "", 0);
    }
}

// ---- the end of the walk --------------------------------------------------

TEST_F(tolist_test, EndOffsetDecidesWhereTheWalkStops) {
    // Entries of 8 + 1 + 1 + 1 + 10 = 21 bytes each: A at 14, B at 35, C at 56.
    const auto make = [] {
        return archive_of({member_of("A", 'N', 10), member_of("B", 'N', 10), member_of("C", 'N', 10)});
    };
    const std::string a = "A                   10 bytes              Thu Jan 01 00:00:00 1970\n";
    const std::string b = "B                   10 bytes              Thu Jan 01 00:00:00 1970\n";
    const std::string c = "C                   10 bytes              Thu Jan 01 00:00:00 1970\n";
    struct case_t {
        std::int32_t end;
        std::string listed;
    };
    // The end offset is compared between entries, not inside them. With 35 the position after A
    // equals it and the walk stops; with 36 the position is still below it, so B is read and
    // listed whole although the offset falls in its header. An end offset that is not an entry
    // boundary is therefore no damage.
    const case_t cases[] = {
        {15, a},          // inside A's header
        {34, a},          // A's last data byte
        {35, a},          // exactly B's header
        {36, a + b},      // inside B's header
        {46, a + b},      // inside B's data
        {76, a + b + c},  // inside C's data
        {77, a + b + c},  // the true end
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.end);
        writer::archive arc = make();
        arc.end_offset = k.end;
        put_archive("a.tl", arc);
        expect_result(run({"a.tl"}), crlf("TL Archive file a.tl \n" + k.listed), "", 0);
    }
}

TEST_F(tolist_test, TrailingBytesAreIgnored) {
    writer::archive a = archive_of({member_of("A", 'N', 2)});
    // A partial header, then garbage: never read.
    a.trailing = {0x01, 0x02, 0x03, 0x04, 0x05, 'J', 'U', 'N', 'K'};
    put_archive("a.tl", a);
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "A                    2 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "", 0);
}

TEST_F(tolist_test, TruncatedEntryHeaderIsDamage) {
    // A (21 bytes from 14), then B's header of 8 + 5 + 1 + 1 bytes from 35.
    const std::string a = "A                   10 bytes              Thu Jan 01 00:00:00 1970\n";
    struct case_t {
        std::size_t size;
        std::string listed;
    };
    // A's fields lie at 14 (time stamp), 18 (stored length), 22 (name), 23 (line feed) and 24
    // (code); B's at 35, 39, 43, 48 and 49. A member is listed once its code has been read, so
    // size 24 shows nothing and size 30 shows A with half its data gone. The skip over that
    // missing data goes unnoticed until B's header is read.
    const case_t cases[] = {
        {14, ""}, {16, ""}, {22, ""}, {23, ""}, {24, ""},  // inside A's header
        {30, a},                                           // inside A's data: A is listed, B is missing
        {35, a},  {37, a},  {39, a},  {43, a},             // B's time stamp, stored length
        {44, a},  {48, a},  {49, a},                       // B's name, its line feed, no code
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.size);
        writer::archive arc = archive_of({member_of("A", 'N', 10), member_of("BBBBB", 'N', 7)});
        // The cut shortens the file but leaves the end offset in the header at its full value.
        // That is what keeps the walk reading and turns the end of the file into damage.
        arc.truncate_to = c.size;
        put_archive("a.tl", arc);
        expect_result(run({"a.tl"}), crlf("TL Archive file a.tl \n" + c.listed), "Archive a.tl is damaged\n", 1);
    }
}

TEST_F(tolist_test, EndOffsetBeyondTheFileIsDamage) {
    // The file ends at an entry boundary, but the end offset promises more.
    writer::archive arc = archive_of({member_of("A", 'N', 10)});
    // After A the position is 35, which is below 100, so another header is expected where the file
    // has ended.
    arc.end_offset = 100;
    put_archive("a.tl", arc);
    expect_result(run({"a.tl"}),
                  crlf("TL Archive file a.tl \n"
                       "A                   10 bytes              Thu Jan 01 00:00:00 1970\n"),
                  "Archive a.tl is damaged\n", 1);
}

TEST_F(tolist_test, NegativeStoredLengthIsDamage) {
    writer::archive arc = archive_of({member_of("A", 'N', 1), member_of("NEG", 'N', 4)});
    // NEG's header ends at 39, so a skip of -4 would lead back to 35, inside that same header, and
    // the walk could read the same bytes again.
    arc.members[1].stored_length = -4;
    put_archive("a.tl", arc);
    const test::program_result r = run({"a.tl"});
    // The lines so far stay; whether the member itself shows is not fixed,
    // but the run must end as damaged instead of walking backwards.
    EXPECT_TRUE(r.out.starts_with(crlf("TL Archive file a.tl \n"
                                       "A                    1 bytes              Thu Jan 01 00:00:00 1970\n")));
    EXPECT_EQ(r.err, "Archive a.tl is damaged\n");
    EXPECT_EQ(r.exit_code, 1);
}

TEST_F(tolist_test, LastMemberCutShortIsListed) {
    writer::archive arc = archive_of({member_of("A", 'N', 1), member_of("LAST", 'L', 5000)});
    const std::size_t full = writer::build(arc).size();
    // The full size is 5040 and LAST's header ends at 40. The three sizes drop one data byte, keep
    // one, and keep none. The position after the skip is 5040 in each case and equals the end
    // offset, so no further read happens that could notice the loss.
    for (const std::size_t size : {full - 1, full - 4999, full - 5000}) {
        SCOPED_TRACE(size);
        arc.truncate_to = size;
        put_archive("a.tl", arc);
        expect_result(run({"a.tl"}),
                      crlf("TL Archive file a.tl \n"
                           "A                    1 bytes              Thu Jan 01 00:00:00 1970\n"
                           "LAST              5000 bytes (compressed) Thu Jan 01 00:00:00 1970\n"),
                      "", 0);
    }
}

TEST_F(tolist_test, ManyMembersAcrossBufferBoundaries) {
    // Sizes chosen so that headers straddle every kind of buffer edge; the
    // target selects every third member.
    std::vector<writer::member> members;
    std::string all = "TL Archive file many.tl \n";
    std::string selected = all;
    for (int i = 0; i < 300; ++i) {
        // The lengths are spread over 0 to 5002: 0 for the first member, 977 for the second, 859
        // for the seventh. Entry headers therefore start at irregular offsets.
        const std::size_t length = static_cast<std::size_t>((i * 977) % 5003);
        const std::string name = (i % 3 == 0 ? "sel" : "oth") + std::to_string(i);
        // Stamps one day apart give each line its own date, so a line that was repeated, lost or
        // paired with the wrong header shows up in the comparison.
        members.push_back(member_of(name, 'N', length, i * 86400));
        char line[128];
        std::snprintf(line, sizeof line, "%-14s %7zu bytes              %s", name.c_str(), length, "");
        std::tm t{};
        // gmtime_r matches the UTC0 zone that run gives to the program, so the expected text does
        // not depend on the zone of the machine running the test.
        const std::time_t when = i * 86400;
        ::gmtime_r(&when, &t);
        char when_text[64];
        std::strftime(when_text, sizeof when_text, "%a %b %d %H:%M:%S %Y\n", &t);
        all += std::string(line) + when_text;
        if (i % 3 == 0) selected += std::string(line) + when_text;
    }
    put_archive("many.tl", archive_of(members));
    expect_result(run({"many.tl"}), crlf(all), "", 0);
    // Skipped members are still walked over, so a wrong skip would spoil the later lines here as
    // well. The capital SEL selects the names that begin with sel.
    expect_result(run({"many.tl", "SEL"}), crlf(selected), "", 0);
}

}  // namespace
}  // namespace tol
