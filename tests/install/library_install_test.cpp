/*
 * Installs or packages the library from the build tree, then builds small C programs against the
 * result and compares what they do with tolex and tolist. The installation and debian_packages
 * types do the costly set-up in their constructors and keep the outcome in a field, which a test
 * must check before it uses anything else. Compiling goes through compile_c, fed with the flags
 * pkg-config prints, or through a separate CMake project. The programs then go to
 * expect_lists_as_tolist and expect_extracts_as_tolex, which hold the sample archives and do the
 * comparing. Further tests compare installed files, exported symbols and package fields with the
 * sources.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/support/self_extracting_file.h"
#include "tests/support/text_mode.h"

// libtolvane as other programs meet it: installed with `cmake --install`
// into a fresh prefix and built against from there, with pkg-config and
// with CMake's find_package, by the example program, by the program in
// tolvane(3) and by the C API test; then packaged as libtolvane1,
// libtolvane-dev and python3-tolvane beside tolvane, and installed with dpkg.
namespace tol::test {
namespace {

namespace fs = std::filesystem;
using writer::bytes;

// Path constants are joined to this one, so tests find their sources whatever directory they are
// started in.
const fs::path source_dir = TOL_SOURCE_DIR;

// Splits at runs of white space and knows no quoting, so a flag or path with a blank in it would
// come out as two words. Empty text gives an empty list.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Blank lines are kept, but the newline that ends the text adds no line of its own: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Printed times depend on the time zone, so a fixed one keeps two programs' listings comparable on
// any machine.
run_options in_utc() {
    run_options options;
    options.env = {{"TZ", "UTC"}};
    return options;
}

std::string without_carriage_returns(std::string text) {
    // std::remove only moves the kept characters forward and returns where they end; erase then
    // cuts off what is left behind.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The library installed, with everything else, into a fresh prefix.
struct installation {
    // The three paths build on one another in this order, so the order of declaration must stay.
    // The scratch directory also has to outlive whatever a test runs from the prefix, so a test
    // keeps its installation until its end.
    scratch_dir scratch;
    fs::path prefix = scratch / "prefix";
    fs::path lib = prefix / TOL_INSTALL_LIBDIR;
    // The constructor stores the result and does not judge it, since a fatal gtest assertion
    // cannot be used in a constructor. A test calls ASSERT_INSTALLED first.
    program_result installed;

    installation() {
        run_options options;
        // With DESTDIR set, cmake would put that directory before the prefix, and the files would
        // not be where the paths above look for them.
        options.unset_env = {"DESTDIR"};
        installed = run_program(TOL_CMAKE_COMMAND, {"--install", TOL_BUILD_DIR, "--prefix", prefix.string()}, options);
    }

    // pkg-config that sees this installation's .pc files and no others
    program_result pkg_config(const std::vector<std::string>& args) const {
        run_options options;
        // PKG_CONFIG_LIBDIR replaces the built-in search path, whereas PKG_CONFIG_PATH would be
        // searched as well and ahead of it. A sysroot from the caller's environment would change
        // the -I and -L paths that the tests compare.
        options.env = {{"PKG_CONFIG_LIBDIR", (lib / "pkgconfig").string()}};
        options.unset_env = {"PKG_CONFIG_PATH", "PKG_CONFIG_SYSROOT_DIR"};
        return run_program(TOL_PKG_CONFIG, args, options);
    }

    // Works on its own copy of the options and replaces these two variables if they were set. The
    // loader needs the path because the prefix is not among its standard directories and the
    // library is linked into the programs without a run path.
    run_options with_library(run_options options = {}) const {
        options.env["LD_LIBRARY_PATH"] = lib.string();
        options.env["TZ"] = "UTC";
        return options;
    }
};

// This is a macro and not a function so that the fatal assertion returns from the test itself. Its
// argument is evaluated more than once on failure, so pass a plain variable.
#define ASSERT_INSTALLED(at) ASSERT_EQ((at).installed.exit_code, 0) << (at).installed.out << (at).installed.err

// Compiles C sources as strict C99 with the flags pkg-config gives, linked
// with the shared library or, with `static_link`, the static one.
program_result compile_c(const std::vector<std::string>& cflags, const std::vector<std::string>& libs,
                         const fs::path& source, const fs::path& output, bool static_link) {
    // With warnings made errors, an installed header that uses anything beyond strict C99 fails
    // the build, and with it the test.
    std::vector<std::string> args = {"-std=c99", "-pedantic", "-Werror", "-Wall", "-Wextra"};
    // a library built with sanitizers needs their run-time in the program
    for (const std::string& flag : words(TOL_SANITIZER_FLAGS)) args.push_back(flag);
    args.insert(args.end(), cflags.begin(), cflags.end());
    // The source goes before the libraries because the linker works from left to right and takes
    // from a static library just what is already asked for.
    args.push_back(source.string());
    args.push_back("-o");
    args.push_back(output.string());
    for (const std::string& flag : libs) {
        // The linker prefers the shared library when both lie in one directory, so the static one
        // has to be asked for. Switching back afterwards leaves the rest shared: "-L/p -ltolvane
        // -lstdc++" becomes "-L/p -Wl,-Bstatic -ltolvane -Wl,-Bdynamic -lstdc++".
        if (static_link && flag == "-ltolvane") {
            for (const char* f : {"-Wl,-Bstatic", "-ltolvane", "-Wl,-Bdynamic"}) args.push_back(f);
        } else {
            args.push_back(flag);
        }
    }
    return run_program(TOL_CC, args);
}

// Asks pkg-config for the flags and hands them to compile_c. A failed query is recorded but does
// not stop the function, which has to return a value; the caller asserts on the compiler's exit
// code.
program_result compile_installed(const installation& at, const fs::path& source, const fs::path& output,
                                 bool static_link) {
    // The --static query is what brings in the libraries that the static library itself needs; the
    // shared one names its own needs to the loader.
    const program_result cflags = at.pkg_config({"--cflags", "tolvane"});
    const program_result libs = at.pkg_config(
        static_link ? std::vector<std::string>{"--static", "--libs", "tolvane"} : std::vector<std::string>{"--libs", "tolvane"});
    EXPECT_EQ(cflags.exit_code, 0) << cflags.err;
    EXPECT_EQ(libs.exit_code, 0) << libs.err;
    return compile_c(words(cflags.out), words(libs.out), source, output, static_link);
}

// The program in tolvane(3)'s EXAMPLES, as a reader copies it off the page:
// the block after the comment that marks it, with the page's escapes undone.
std::string manual_page_example() {
    const std::string page = read_file(source_dir / "man" / "tolvane.3");
    const std::size_t mark = page.find("compiled and run by the tests");
    // A search that starts at npos finds nothing, so a missing mark or start carries through to
    // the one check below.
    const std::size_t begin = page.find("\n.EX\n", mark);
    const std::size_t end = page.find("\n.EE\n", begin);
    if (mark == std::string::npos || begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "tolvane(3) has no marked example";
        return "";
    }
    // The 5 skips "\n.EX\n", and the + 1 keeps the newline that ends the last line of code. For
    // "\n.EX\nab\n.EE\n" begin is 0 and end is 7, so 3 characters from position 5 are taken:
    // "ab\n".
    const std::string roff = page.substr(begin + 5, end + 1 - (begin + 5));
    std::string c;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] != '\\') {
            c += roff[i];
            continue;
        }
        // Steps over the character after the backslash, so that it is not copied again: "\en" on
        // the page becomes "\n" in the C source. "\&" prints nothing and is dropped. A backslash
        // at the very end reads as a blank and is reported below as an unknown escape.
        const char escape = i + 1 < roff.size() ? roff[++i] : ' ';
        if (escape == 'e') c += '\\';
        else if (escape == '-') c += '-';
        else if (escape != '&') ADD_FAILURE() << "an escape the test does not undo: \\" << escape;
    }
    return c;
}

// tolist's member lines: its output less the heading and the carriage returns.
std::string tolist_members(const fs::path& tolist, const fs::path& archive) {
    run_options options;
    options.env = {{"TZ", "UTC"}};
    const program_result listed = run_program(tolist, {archive.string()}, options);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    const std::string text = without_carriage_returns(listed.out);
    // If there is no newline, npos + 1 wraps to 0 and the whole text is returned, so an unexpected
    // output shows up in the comparison instead of vanishing.
    return text.substr(text.find('\n') + 1);
}

// One sample archive and how it is meant to behave. The defaults let a sound, plain archive be
// written as a label and its bytes.
struct archive_kind {
    const char* label;
    bytes archive;
    // The bytes are joined to a stub first, and the file so made is its own reference in place of
    // tolex.
    bool self_extracting = false;
    bool damaged = false;         // the archive itself, not a code stream in it
    std::string example_err = "";  // what list_extract says of names it passes over
};

const bytes readme = numbered_lines(300);
const bytes data = noise(5000, 11);
const bytes welcome = writer::to_bytes("Welcome.\nThis text is shown, not written.\n");

// The two members carry different times and are kept in different ways, one compressed and one
// stored, so a time or a method given to the wrong member shows.
writer::archive inner_archive() {
    return archive_of({writer::compressed_file("README.TXT", readme, spring_1993.stamp),
                       writer::stored_file("DATA.BIN", data, autumn_2001.stamp)});
}

// Every kind of archive, sound and damaged, as the C programs are tried on them.
std::vector<archive_kind> archive_kinds() {
    writer::member cut_short = writer::compressed_file("README.TXT", readme, spring_1993.stamp);
    cut_short.data.resize(cut_short.data.size() / 2);  // the code stream stops before its end code
    writer::member negative = writer::stored_file("DATA.BIN", data, autumn_2001.stamp);
    // The member's data stays in place; the length recorded for it is what is wrong, which counts
    // as damage to the archive itself.
    negative.stored_length = -5;
    writer::member invalid = writer::stored_file("ODD.BIN", data, autumn_2001.stamp);
    // This member is placed second in its archive, after a sound one, so the test also covers what
    // is written before the failure.
    invalid.code = 'Z';
    writer::archive truncated = inner_archive();
    truncated.truncate_to = 14 + 200;
    const bytes inner = writer::build(inner_archive());
    // expect_lists_as_tolist picks its archives by the labels "plain" and "compressed display", so
    // a change to either label must be made there too. The entries without the damaged mark may
    // still fail: a code stream cut short and an invalid entry code are expected to be reported in
    // the same words by both programs.
    return {
        {"plain", writer::build(archive_of({writer::stored_display("WELCOME.TXT", welcome, winter_1993.stamp),
                                            writer::compressed_file("README.TXT", readme, spring_1993.stamp),
                                            writer::stored_file("DATA.BIN", data, autumn_2001.stamp),
                                            writer::stored_file("EMPTY", {}, summer_2023.stamp)}))},
        {"compressed display", writer::build(archive_of(
                                   {writer::compressed_display("WELCOME.TXT", welcome, winter_1993.stamp),
                                    writer::compressed_file("README.TXT", readme, spring_1993.stamp)}))},
        {"concatenated, stored inside", writer::build(writer::concatenated(inner, false, autumn_2023.stamp))},
        {"concatenated, compressed inside", writer::build(writer::concatenated(inner, true, autumn_2023.stamp))},
        {"self-extracting", writer::build(inner_archive()), true},
        {"ends inside a member", writer::build(truncated), false, true},
        {"code stream cut short", writer::build(archive_of({cut_short}))},
        {"negative stored length", writer::build(archive_of({negative})), false, true},
        {"invalid entry code", writer::build(archive_of({writer::stored_file("FIRST.TXT", welcome), invalid}))},
        // names that lead out of the directory: tolex skips them, and so does the example
        {"names that leave the directory",
         writer::build(archive_of({writer::stored_file("../EVIL.TXT", welcome),
                                   writer::compressed_file("GOOD.TXT", readme, spring_1993.stamp)})),
         false, false, "list_extract: skipping ../EVIL.TXT: not a plain file name\n"},
    };
}

// Runs `extractor` (list_extract -x, built one way or another) and the
// reference (tolex, or the self-extracting file itself) each in a fresh
// directory on every kind of archive: the same files with the same bytes
// and times, the same display text, and where the reference fails, a
// failure with its words.
void expect_extracts_as_tolex(const fs::path& extractor, const run_options& options) {
    scratch_dir scratch;
    const std::vector<archive_kind> kinds = archive_kinds();
    for (std::size_t number = 0; number < kinds.size(); ++number) {
        const archive_kind& kind = kinds[number];
        SCOPED_TRACE(kind.label);
        // File names come from the number because the labels hold blanks and commas.
        const std::string label = "case-" + std::to_string(number);
        fs::path archive = scratch / (label + ".tol");
        write_file(archive, kind.archive);
        // From here on archive means the self-extracting file, which runs as the reference and is
        // also what the extractor has to read, stub and all.
        if (kind.self_extracting) archive = make_self_extracting(scratch / (label + "-setup"), kind.archive);
        const fs::path by_tolex = scratch / (label + "-tolex");
        const fs::path by_example = scratch / (label + "-example");
        // Both programs write into their working directory, so each gets an empty one of its own
        // and the two sets of files can be compared by name.
        fs::create_directory(by_tolex);
        fs::create_directory(by_example);

        run_options reference_options;
        reference_options.cwd = by_tolex;
        reference_options.env = {{"TZ", "UTC"}};
        const program_result reference = kind.self_extracting
                                             ? run_program(archive, {}, reference_options)
                                             : run_program(TOLEX_PATH, {archive.string()}, reference_options);
        // The caller's options must set TZ to UTC as the reference's do, or the files' times could
        // differ. Both in_utc and with_library see to that.
        run_options example_options = options;
        example_options.cwd = by_example;
        const program_result example = run_program(extractor, {"-x", archive.string()}, example_options);

        EXPECT_EQ(example.exit_code, reference.exit_code) << example.err << reference.err;
        // The working directories lie directly in the scratch directory, so "../EVIL.TXT" would
        // land at this path, whichever program wrote it.
        EXPECT_FALSE(fs::exists(scratch / "EVIL.TXT")) << "a file written outside its directory";
        if (reference.exit_code == 0) {
            EXPECT_EQ(example.err, kind.example_err);
            // A self-extracting file started without arguments names the files it writes, as tolex
            // -v does, so its output is not the example's. For the other archives tolex prints its
            // banner first and ends lines with carriage returns, which the example does not.
            if (!kind.self_extracting) {
                EXPECT_EQ(reference.out, crlf(banner + example.out));
            }
            // The sets of names are compared before the contents, so a file that just one of the
            // two wrote is reported even though the loop goes through tolex's names alone.
            EXPECT_EQ(entry_names(by_example), entry_names(by_tolex));
            for (const std::string& name : entry_names(by_tolex)) {
                SCOPED_TRACE(name);
                EXPECT_EQ(read_file(by_example / name), read_file(by_tolex / name));
                EXPECT_EQ(modification_time(by_example / name), modification_time(by_tolex / name));
            }
        } else {
            const std::string prefix = "list_extract: " + archive.string() + ": ";
            // rfind from position 0 tests whether the text begins with the prefix. The assertion
            // is fatal because the next line cuts at the prefix's length; it leaves the whole
            // function, so later kinds are then not tried.
            ASSERT_EQ(example.err.rfind(prefix, 0), 0u) << example.err;
            // Takes the first line after the prefix. For "list_extract: a.tol: bad code\n" the
            // prefix has 21 characters and the newline is at 29, so the 8 characters "bad code"
            // remain.
            const std::string said = example.err.substr(prefix.size(), example.err.find('\n') - prefix.size());
            EXPECT_FALSE(said.empty());
            // tolex names the archive where the library, which has no name
            // for it, says why it is damaged; other failures are in the same words
            const std::string expected = kind.damaged ? "Archive " + archive.string() + " is damaged\n" : said + "\n";
            // The expected text ends in a newline, so tolex's line must end where these words end;
            // what tolex puts before them is left open.
            EXPECT_NE(reference.err.find(expected), std::string::npos) << said << " | " << reference.err;
            // what was written before the failure, tolex wrote alike (it
            // may leave its staging file besides)
            for (const std::string& name : entry_names(by_example)) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(fs::exists(by_tolex / name));
                EXPECT_EQ(read_file(by_example / name), read_file(by_tolex / name));
            }
        }
    }
}

// The listing of every plain archive, as tolist prints it.
void expect_lists_as_tolist(const fs::path& lister, const run_options& options, const fs::path& tolist = TOLIST_PATH) {
    scratch_dir scratch;
    std::vector<fs::path> archives = {source_dir / "examples" / "example.tol"};
    // tolist lists neither an inner archive nor one after a stub, and stops
    // at no damage in member data
    for (const archive_kind& kind : archive_kinds()) {
        const std::string label = kind.label;
        if (label != "plain" && label != "compressed display") continue;
        // The example archive already holds place 0, so the files written here are 1.tol and
        // 2.tol.
        archives.push_back(scratch / (std::to_string(archives.size()) + ".tol"));
        write_file(archives.back(), kind.archive);
    }
    for (const fs::path& archive : archives) {
        SCOPED_TRACE(archive.string());
        run_options in_scratch = options;
        in_scratch.cwd = scratch.path();
        const program_result listed = run_program(lister, {archive.string()}, in_scratch);
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(listed.out, tolist_members(tolist, archive));
    }
}

TEST(library_install, InstallsTheHeaderTheLibrariesAndWhatDescribesThem) {
    const installation at;
    ASSERT_INSTALLED(at);
    const program_result page = run_program("/usr/bin/env", {"gzip", "-dc", (at.prefix / TOL_INSTALL_MANDIR / "man3" / "tolvane.3.gz").string()});
    EXPECT_EQ(page.out, read_file(source_dir / "man" / "tolvane.3"));
    EXPECT_EQ(read_file(at.prefix / TOL_INSTALL_INCLUDEDIR / "tolvane.h"), read_file(source_dir / "libtolvane" / "tolvane.h"));
    EXPECT_EQ(read_file(at.prefix / TOL_PYTHON_DIR / "tolvane" / "__init__.py"),
              read_file(source_dir / "python" / "tolvane" / "__init__.py"));

    const std::string real = std::string("libtolvane.so.") + TOL_LIBRARY_VERSION;
    // symlink_status does not follow links, so this holds just when the versioned name is the file
    // itself and not a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at.lib / real))) << real;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at.lib / "libtolvane.a")));
    ASSERT_TRUE(fs::is_symlink(at.lib / "libtolvane.so.1"));
    // read_symlink gives the target as it is stored. Comparing it with a bare file name therefore
    // also demands a relative link, which still works when the tree is staged or unpacked
    // somewhere else.
    EXPECT_EQ(fs::read_symlink(at.lib / "libtolvane.so.1"), real);
    ASSERT_TRUE(fs::is_symlink(at.lib / "libtolvane.so"));
    EXPECT_EQ(fs::read_symlink(at.lib / "libtolvane.so"), "libtolvane.so.1");
    const program_result dynamic = run_program(TOL_READELF, {"-d", "-W", (at.lib / real).string()});
    std::vector<std::string> sonames;
    // readelf shows the name in brackets at the end of the line, so the text from the bracket on
    // is what is kept. Collecting them in a list makes a missing entry fail as well as a second
    // one.
    for (const std::string& line : lines_of(dynamic.out))
        if (line.find("(SONAME)") != std::string::npos) sonames.push_back(line.substr(line.find('[')));
    EXPECT_EQ(sonames, std::vector<std::string>{"[libtolvane.so.1]"}) << dynamic.out;
    // Both tags end in these characters, "(RPATH)" and "(RUNPATH)", so one search covers the two.
    EXPECT_EQ(dynamic.out.find("PATH)"), std::string::npos) << "no RPATH or RUNPATH: " << dynamic.out;

    struct query {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const std::string include = "-I" + (at.prefix / TOL_INSTALL_INCLUDEDIR).string();
    const std::string libdir = "-L" + at.lib.string();
    // The words must match exactly and in order, so a flag too many fails too: -lstdc++ belongs in
    // the static answer and must not appear in the shared one.
    const query queries[] = {
        {{"--modversion", "tolvane"}, {TOL_LIBRARY_VERSION}},
        {{"--cflags", "tolvane"}, {include}},
        {{"--libs", "tolvane"}, {libdir, "-ltolvane"}},
        // the static library is C++ inside
        {{"--static", "--libs", "tolvane"}, {libdir, "-ltolvane", "-lstdc++"}},
        {{"--variable=prefix", "tolvane"}, {at.prefix.string()}},
    };
    for (const query& q : queries) {
        SCOPED_TRACE(q.args[0]);
        const program_result r = at.pkg_config(q.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(words(r.out), q.expected) << r.out;
    }
}

TEST(library_install, CProgramsBuiltWithPkgConfigReadAsTolexAndTolist) {
    const installation at;
    ASSERT_INSTALLED(at);
    for (const bool static_link : {false, true}) {
        SCOPED_TRACE(static_link ? "static" : "shared");
        const fs::path program = at.scratch / (static_link ? "list_extract-static" : "list_extract");
        const program_result built =
            compile_installed(at, source_dir / "examples" / "list_extract.c", program, static_link);
        ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
        const program_result needed = run_program(TOL_READELF, {"-d", "-W", program.string()});
        // The program must name the shared library in the shared build and must not in the static
        // one. This catches a link that quietly took the other library.
        EXPECT_EQ(needed.out.find("[libtolvane.so.1]") != std::string::npos, !static_link) << needed.out;
        // the static build runs with no library path at all
        const run_options options = static_link ? in_utc() : at.with_library();
        expect_lists_as_tolist(program, options);
        expect_extracts_as_tolex(program, options);
    }
}

TEST(library_install, ManualPageExampleBuildsAndPrintsAMember) {
    const installation at;
    ASSERT_INSTALLED(at);
    const fs::path source = at.scratch / "tolvane_cat.c";
    // If the example was not found on the page the source is empty, has no main and fails to
    // build, so the test stops at the assertion on the build.
    write_file(source, manual_page_example());
    const fs::path program = at.scratch / "tolvane_cat";
    const program_result built = compile_installed(at, source, program, false);
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;

    const fs::path example = source_dir / "examples" / "example.tol";
    const fs::path extracted = at.scratch / "extracted";
    fs::create_directory(extracted);
    run_options in_extracted;
    in_extracted.cwd = extracted;
    // tolex extracts the same archive to give the bytes that the example program has to print for
    // each member.
    ASSERT_EQ(run_program(TOLEX_PATH, {example.string()}, in_extracted).exit_code, 0);
    const std::vector<std::string> names = entry_names(extracted);
    // With no files the loop below would run zero times and the test would pass without checking
    // anything.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const program_result printed = run_program(program, {example.string(), name}, at.with_library());
        EXPECT_EQ(printed.exit_code, 0) << printed.err;
        EXPECT_EQ(printed.out, read_file(extracted / name));
        EXPECT_EQ(printed.err, "");
    }
    // An unknown name must leave standard output empty, so that a caller who redirects the output
    // never takes the message for a member's content.
    const program_result missing = run_program(program, {example.string(), "NO-SUCH.TXT"}, at.with_library());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tolvane_cat: no member NO-SUCH.TXT\n");
}

TEST(library_install, CApiTestBuildsAgainstTheInstalledHeader) {
    const fs::path test = source_dir / TOL_C_API_TEST;
    const installation at;
    ASSERT_INSTALLED(at);
    const fs::path program = at.scratch / "c_api_test";
    const program_result built = compile_installed(at, test, program, false);
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
    run_options options = at.with_library();
    // Files that the program makes under relative names land in the scratch directory and go away
    // with it.
    options.cwd = at.scratch.path();
    const program_result ran = run_program(program, {}, options);
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
}

// A project of its own that finds the library with find_package(Tolvane)
// and builds the example program against either library.
TEST(library_install, CMakePackageGivesBothLibrariesAndChecksTheVersion) {
    const installation at;
    ASSERT_INSTALLED(at);
    // The text before the first dot: "1.4.2" gives "1". With no dot find returns npos and the
    // whole version is taken.
    const std::string major = std::string(TOL_LIBRARY_VERSION).substr(0, std::string(TOL_LIBRARY_VERSION).find('.'));
    struct wanted {
        std::string version;
        bool found;
    };
    // No version, the exact one and the major number alone must be accepted, and the next major
    // number must be refused.
    const wanted versions[] = {{"", true}, {TOL_LIBRARY_VERSION, true}, {major, true},
                               {std::to_string(std::stoi(major) + 1), false}};
    for (const wanted& w : versions) {
        SCOPED_TRACE("find_package(Tolvane " + w.version + ")");
        // Each version gets a build directory of its own, because CMake's cache would carry the
        // package found for one version over to the next.
        const fs::path build = at.scratch / ("consumer-" + w.version);
        const program_result configured = run_program(
            TOL_CMAKE_COMMAND,
            {"-S", (source_dir / "tests" / "install" / "cmake_consumer").string(), "-B", build.string(), "-G",
             TOL_CMAKE_GENERATOR, "-DCMAKE_C_COMPILER=" + std::string(TOL_CC),
             "-DCMAKE_PREFIX_PATH=" + at.prefix.string(), "-DTOLVANE_WANTED=" + w.version,
             "-DCMAKE_C_FLAGS=" + std::string(TOL_SANITIZER_FLAGS),
             "-DEXAMPLE=" + (source_dir / "examples" / "list_extract.c").string()});
        EXPECT_EQ(configured.exit_code == 0, w.found) << configured.out << configured.err;
        // Nothing can be built when the package was refused as expected, nor when configuring
        // failed, which is already recorded above.
        if (!w.found || configured.exit_code != 0) continue;
        const program_result built = run_program(TOL_CMAKE_COMMAND, {"--build", build.string()});
        ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
        expect_lists_as_tolist(build / "list_extract", at.with_library());
        // The static program gets no library path, so it would not start from this prefix if it
        // still needed the shared library.
        expect_lists_as_tolist(build / "list_extract_static", in_utc());
    }
}

// The symbols file of libtolvane1 names exactly the functions the library
// exports, each with its symbol version, as dpkg-gensymbols would check.
TEST(library, SymbolsFileListsExactlyTheExportedFunctions) {
    // Lists the dynamic symbols that the library defines; with --defined-only, what it takes from
    // other libraries is left out.
    const program_result exported = run_program(TOL_NM, {"-D", "--defined-only", TOL_LIBRARY_FILE});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    std::set<std::string> from_library;
    for (const std::string& line : lines_of(exported.out)) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() != 3 || fields[1] == "A") continue;  // A: the version nodes themselves
        std::string symbol = fields[2];
        const std::size_t at = symbol.find('@');
        // nm marks a default version with two signs and the symbols file uses one, so "f@@V1"
        // becomes "f@V1". The name is cut at the first sign and the version after the last, which
        // serves either spelling. A symbol without a version becomes "f@Base", the symbols file's
        // form for it.
        symbol = at == std::string::npos ? symbol + "@Base" : symbol.substr(0, at) + "@" + symbol.substr(symbol.rfind('@') + 1);
        from_library.insert(symbol);
    }
    std::set<std::string> from_file;
    const std::vector<std::string> file = lines_of(read_file(source_dir / "packaging" / "libtolvane1.symbols"));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[0], "libtolvane.so.1 libtolvane1 #MINVER#");
    for (const std::string& line : file) {
        // A symbol's line begins with a blank; the heading, and whatever else starts at the
        // margin, is passed over.
        if (line.rfind(' ', 0) != 0) continue;
        const std::vector<std::string> fields = words(line);
        ASSERT_EQ(fields.size(), 2u) << line;
        // The second field, the package version that first had the symbol, must be there but is
        // not compared.
        from_file.insert(fields[0]);
    }
    EXPECT_EQ(from_library, from_file);
    // Anything without the prefix would be an internal name that slipped out and would become part
    // of what programs can link to.
    for (const std::string& symbol : from_library) EXPECT_EQ(symbol.rfind("tolvane_", 0), 0u) << symbol;
}

// The Debian packages: the four built together, what each holds and needs,
// installed together by dpkg into a scratch root and used from there.
struct debian_packages {
    scratch_dir scratch;
    fs::path out = scratch / "out";
    std::map<std::string, fs::path> by_name;  // Package field -> .deb
    program_result built;

    debian_packages() {
        built = run_program(TOL_CPACK_COMMAND, {"-G", "DEB", "--config", std::string(TOL_BUILD_DIR) + "/CPackConfig.cmake",
                                                "-B", out.string()});
        // A failed run may have left no output directory, and directory_iterator throws on a
        // missing one.
        if (built.exit_code != 0) return;
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.path().extension() != ".deb") continue;
            // The key is read from the package itself, so the tests do not depend on how the files
            // are named.
            by_name[field_of(entry.path(), "Package")] = entry.path();
        }
    }

    // Returns the field without the newline that dpkg-deb prints after it, so that values can be
    // compared and joined as they are.
    static std::string field_of(const fs::path& deb, const std::string& name) {
        std::string value = run_program(TOL_DPKG_DEB, {"-f", deb.string(), name}).out;
        if (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }

    // at throws for a package that was not built, so a test checks the names or goes through
    // by_name itself.
    std::string field(const std::string& package, const std::string& name) const {
        return field_of(by_name.at(package), name);
    }
};

// The stanzas of the status file of this system for these packages.
std::string status_of(const std::set<std::string>& packages) {
    std::string status;
    std::istringstream in(read_file("/var/lib/dpkg/status"));
    std::string stanza;
    // Judges the stanza gathered so far and clears it for the next one. An empty stanza has no
    // heading words and adds nothing, so several empty lines in a row do no harm.
    const auto take = [&] {
        const std::vector<std::string> head = words(stanza.substr(0, stanza.find('\n')));
        if (head.size() == 2 && head[0] == "Package:" && packages.count(head[1])) status += stanza + "\n";
        stanza.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) take();
        else stanza += line + "\n";
    }
    // The last stanza may end with the file and not with an empty line, so it is taken here.
    take();
    return status;
}

// The names of the packages a Depends field asks for.
std::set<std::string> depended_on(const std::string& depends) {
    std::set<std::string> names;
    std::string name;
    bool in_name = true, in_version = false;
    // The added comma closes the last name, which would otherwise never be put into the set.
    for (const char c : depends + ",") {
        if (c == '(') in_version = true;
        else if (c == ')') in_version = false;
        else if (in_version) continue;
        else if (c == ',' || c == '|') {
            // What follows a colon is an architecture such as "any" and not part of the name.
            if (!name.empty()) names.insert(name.substr(0, name.find(':')));
            name.clear();
            in_name = true;
        } else if (c == ' ') {
            // A blank before a name is skipped, while one after it ends the name, so that later
            // characters up to the next separator are not added to it.
            in_name = name.empty();
        } else if (in_name) {
            name += c;
        }
    }
    return names;
}

TEST(package, LibraryPackagesHoldTheirFilesAndNeedEachOther) {
    if (!fs::exists(TOL_DPKG_DEB)) GTEST_SKIP() << "dpkg-deb is not installed";
    const debian_packages packages;
    ASSERT_EQ(packages.built.exit_code, 0) << packages.built.out << packages.built.err;
    std::vector<std::string> names;
    for (const auto& [name, deb] : packages.by_name) names.push_back(name);
    // The map yields its keys sorted, so the expected names stand in alphabetical order. The
    // assertion is fatal because the field lookups below throw when a package is missing.
    ASSERT_EQ(names, (std::vector<std::string>{"libtolvane-dev", "libtolvane1", "python3-tolvane", "tolvane"}));

    const std::string version = packages.field("tolvane", "Version");
    EXPECT_EQ(packages.field("libtolvane1", "Version"), version);
    // The development package needs the library at exactly its own version, since its header, link
    // and static library belong to that build.
    EXPECT_EQ(packages.field("libtolvane-dev", "Depends"), "libtolvane1 (= " + version + ")");
    EXPECT_EQ(packages.field("python3-tolvane", "Architecture"), "all");
    EXPECT_EQ(depended_on(packages.field("python3-tolvane", "Depends")),
              (std::set<std::string>{"libtolvane1", "python3"}));
    // from dpkg-shlibdeps: what the shared library links
    const std::set<std::string> library_needs = depended_on(packages.field("libtolvane1", "Depends"));
    EXPECT_TRUE(library_needs.count("libc6")) << packages.field("libtolvane1", "Depends");
    EXPECT_TRUE(library_needs.count("libstdc++6")) << packages.field("libtolvane1", "Depends");
    EXPECT_EQ(packages.field("libtolvane1", "Section"), "libs");
    EXPECT_EQ(packages.field("libtolvane-dev", "Section"), "libdevel");

    // the library package's control files: its symbols, its shlibs line
    // and the loader's trigger, and no maintainer script
    const fs::path control = packages.scratch / "control";
    ASSERT_EQ(run_program(TOL_DPKG_DEB, {"-e", packages.by_name.at("libtolvane1").string(), control.string()}).exit_code, 0);
    // The list is compared whole, so a maintainer script such as postinst would fail here by its
    // mere presence.
    EXPECT_EQ(entry_names(control), (std::vector<std::string>{"control", "md5sums", "shlibs", "symbols", "triggers"}));
    EXPECT_EQ(read_file(control / "symbols"), read_file(source_dir / "packaging" / "libtolvane1.symbols"));
    EXPECT_EQ(read_file(control / "triggers"), "activate-noawait ldconfig\n");
    EXPECT_EQ(read_file(control / "shlibs"), "libtolvane 1 libtolvane1 (>= " + version + ")\n");

    struct held {
        const char* package;
        std::vector<std::string> paths;
    };
    const std::string lib = std::string("./usr/") + TOL_INSTALL_LIBDIR + "/";
    // These files must be there, but others may be as well. The package tolvane has no entry, so
    // of its files only the overlap with the other packages is checked here.
    const held contents[] = {
        {"libtolvane1", {lib + "libtolvane.so." + TOL_LIBRARY_VERSION, lib + "libtolvane.so.1",
                         "./usr/share/doc/libtolvane1/copyright", "./usr/share/doc/libtolvane1/changelog.gz"}},
        {"libtolvane-dev", {"./usr/include/tolvane.h", lib + "libtolvane.so", lib + "libtolvane.a",
                            lib + "pkgconfig/tolvane.pc", lib + "cmake/Tolvane/TolvaneConfig.cmake",
                            lib + "cmake/Tolvane/TolvaneConfigVersion.cmake", lib + "cmake/Tolvane/TolvaneTargets.cmake",
                            "./usr/share/man/man3/tolvane.3.gz", "./usr/share/doc/libtolvane-dev/copyright",
                            "./usr/share/doc/libtolvane-dev/examples/list_extract.c"}},
        {"python3-tolvane", {"./usr/lib/python3/dist-packages/tolvane/__init__.py",
                             "./usr/share/doc/python3-tolvane/copyright"}},
    };
    // Shared by the four packages: dpkg refuses to install a file that another package already
    // owns, so a path must not turn up twice.
    std::set<std::string> seen;
    for (const auto& [name, deb] : packages.by_name) {
        const program_result listed = run_program(TOL_DPKG_DEB, {"-c", deb.string()});
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        std::set<std::string> paths;
        for (const std::string& line : lines_of(listed.out)) {
            const std::vector<std::string> fields = words(line);
            // A listing line is mode, owner, size, date, time and path, which makes the path the
            // sixth field; a link's target comes after it and is ignored. Directories are skipped
            // because packages may share them.
            if (fields.size() < 6 || fields[0][0] == 'd') continue;
            paths.insert(fields[5]);
            EXPECT_TRUE(seen.insert(fields[5]).second) << fields[5] << " is in two packages";
        }
        for (const held& h : contents) {
            if (name != h.package) continue;
            for (const std::string& path : h.paths) EXPECT_TRUE(paths.count(path)) << name << ": " << path;
        }
    }
}

TEST(package, AllFourInstallTogetherAndWorkFromWhereTheyAre) {
    if (!fs::exists(TOL_DPKG_DEB) || !fs::exists(TOL_DPKG)) GTEST_SKIP() << "dpkg is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "dpkg installs a package's files as root";
    const debian_packages packages;
    ASSERT_EQ(packages.built.exit_code, 0) << packages.built.out << packages.built.err;

    // A root whose package database knows the packages from outside that
    // these depend on, as this system has them, and nothing else: what
    // the four need of each other must come from the four.
    const fs::path root = packages.scratch / "root";
    const fs::path admin = root / "var" / "lib" / "dpkg";
    // dpkg expects its database directory to be laid out before it runs, so the empty parts are
    // made by hand.
    for (const char* dir : {"updates", "info", "triggers"}) fs::create_directories(admin / dir);
    // Dependencies that none of the four provides. Leaving the four themselves out of the status
    // file means a wrong name or version among them makes the installation fail.
    std::set<std::string> outside;
    for (const auto& [name, deb] : packages.by_name)
        for (const std::string& needed : depended_on(debian_packages::field_of(deb, "Depends")))
            if (!packages.by_name.count(needed)) outside.insert(needed);
    write_file(admin / "status", status_of(outside));
    write_file(admin / "available", "");

    // --root moves both the files and the package database under the scratch root, and the log
    // setting keeps the run out of this system's own dpkg log.
    std::vector<std::string> args = {"--root=" + root.string(), "--log=/dev/null", "--install"};
    // The names come in alphabetical order, so libtolvane-dev stands before libtolvane1, which it
    // needs. Given together in one call, dpkg can unpack them all and configure them in the order
    // they need.
    for (const auto& [name, deb] : packages.by_name) args.push_back(deb.string());
    const program_result installed = run_program(TOL_DPKG, args);
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    for (const auto& [name, deb] : packages.by_name) {
        // A zero exit code covers the run as a whole; this asks for each package by name whether
        // it was also configured and not just unpacked.
        const program_result status = run_program(
            "/usr/bin/env", {"dpkg-query", "--admindir=" + admin.string(), "-W", "-f=${Status}", name});
        EXPECT_EQ(status.out, "install ok installed") << name << status.err;
    }

    // pkg-config through the installed .pc, with the root as its sysroot
    const fs::path lib = root / "usr" / TOL_INSTALL_LIBDIR;
    run_options in_root;
    in_root.env = {{"PKG_CONFIG_LIBDIR", (lib / "pkgconfig").string()}, {"PKG_CONFIG_SYSROOT_DIR", root.string()}};
    in_root.unset_env = {"PKG_CONFIG_PATH"};
    const program_result cflags = run_program(TOL_PKG_CONFIG, {"--cflags", "tolvane"}, in_root);
    const program_result libs = run_program(TOL_PKG_CONFIG, {"--libs", "tolvane"}, in_root);
    ASSERT_EQ(cflags.exit_code, 0) << cflags.err;
    const fs::path program = packages.scratch / "list_extract";
    const program_result built = compile_c(words(cflags.out), words(libs.out),
                                           root / "usr" / "share" / "doc" / "libtolvane-dev" / "examples" / "list_extract.c",
                                           program, false);
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
    run_options with_library;
    with_library.env = {{"LD_LIBRARY_PATH", lib.string()}, {"TZ", "UTC"}};
    // The reference is the packaged tolist, so the packaged programs are compared with each other
    // and not with the build tree.
    expect_lists_as_tolist(program, with_library, root / "usr" / "bin" / "tolist");

    // find_package through the installed CMake files, the root as the prefix
    const fs::path consumer = packages.scratch / "consumer";
    const program_result configured = run_program(
        TOL_CMAKE_COMMAND,
        {"-S", (source_dir / "tests" / "install" / "cmake_consumer").string(), "-B", consumer.string(), "-G",
         TOL_CMAKE_GENERATOR, "-DCMAKE_C_COMPILER=" + std::string(TOL_CC), "-DCMAKE_PREFIX_PATH=" + (root / "usr").string(),
         "-DCMAKE_C_FLAGS=" + std::string(TOL_SANITIZER_FLAGS),
         "-DEXAMPLE=" + (root / "usr" / "share" / "doc" / "libtolvane-dev" / "examples" / "list_extract.c").string()});
    ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
    const program_result consumer_built = run_program(TOL_CMAKE_COMMAND, {"--build", consumer.string()});
    ASSERT_EQ(consumer_built.exit_code, 0) << consumer_built.out << consumer_built.err;
    expect_lists_as_tolist(consumer / "list_extract", with_library, root / "usr" / "bin" / "tolist");
    expect_lists_as_tolist(consumer / "list_extract_static", in_utc(), root / "usr" / "bin" / "tolist");

    // the Python module, as installed, over the library, as installed
    if (!fs::exists(TOL_PYTHON3)) return;
    const bool sanitized = !std::string(TOL_SANITIZER_FLAGS).empty();
    if (sanitized && std::string(TOL_SANITIZER_PRELOAD).empty()) return;  // the interpreter cannot load it
    run_options python;
    python.env = {{"PYTHONPATH", (root / "usr" / "lib" / "python3" / "dist-packages").string()},
                  {"TOLVANE_LIBRARY", (lib / "libtolvane.so.1").string()}};
    if (sanitized) {
        // The interpreter itself is built without the sanitizer, whose run-time has to be loaded
        // ahead of the other libraries, so it is preloaded.
        python.env["LD_PRELOAD"] = TOL_SANITIZER_PRELOAD;
        python.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the interpreter keeps what it allocates
    }
    const fs::path example = source_dir / "examples" / "example.tol";
    // -B keeps Python from writing compiled files into the installed module's directory.
    const program_result listed = run_program(
        TOL_PYTHON3,
        {"-B", "-c",
         "import sys, tolvane\n"
         "with tolvane.open(sys.argv[1]) as archive:\n"
         "    for entry in archive:\n"
         "        sys.stdout.write('%-14s %7d\\n' % (entry.name, entry.stored_length))\n",
         example.string()},
        python);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    // The script prints the name in 14 columns and the length in 7, as tolist does, so cutting
    // each of tolist's lines before " bytes " leaves the same text.
    std::string expected;
    for (const std::string& line : lines_of(tolist_members(root / "usr" / "bin" / "tolist", example)))
        expected += line.substr(0, line.find(" bytes ")) + "\n";
    EXPECT_EQ(listed.out, expected);
}

}  // namespace
}  // namespace tol::test
