#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/support/self_extracting_file.h"
#include "tests/support/archive_writer.h"

// The installed and the packaged programs, run as a user would run them:
// `cmake --install` into a staging prefix, `cpack -G DEB` and dpkg-deb.
namespace tol::test {
namespace {

namespace fs = std::filesystem;
using writer::bytes;

constexpr std::int32_t stamp_1993 = spring_1993.stamp;
const std::string time_text_1993 = std::string(spring_1993.text) + "\n";
const char* const programs[] = {"tolex", "tolist", "tolsfx", "tolpack"};

std::string member_line(const writer::member& m, const char* kind) {
    char head[64];
    std::snprintf(head, sizeof head, "%-14s %7ld bytes ", m.name.c_str(), static_cast<long>(m.data.size()));
    return head + std::string(kind) + " " + time_text_1993;
}

void expect_reproducible_gzip(const fs::path& path);
std::string gunzip(const fs::path& path);

// A manual page as installed, whether compressed or not.
std::string installed_page(const fs::path& man1, const std::string& page) {
    if (fs::exists(man1 / page)) return read_file(man1 / page);
    const fs::path compressed = man1 / (page + ".gz");
    if (!fs::exists(compressed)) return "(" + page + " is not installed)";
    expect_reproducible_gzip(compressed);
    return gunzip(compressed);
}

void expect_manual_pages(const fs::path& man1) {
    for (const char* program : programs) {
        const std::string page = std::string(program) + ".1";
        SCOPED_TRACE(page);
        EXPECT_EQ(installed_page(man1, page), read_file(fs::path(TOL_SOURCE_DIR) / "man" / page));
    }
}

// gzip -9n: no file name and no time in the header, best compression, so
// that the same page always compresses to the same bytes.
void expect_reproducible_gzip(const fs::path& path) {
    SCOPED_TRACE(path.string());
    const std::string gz = read_file(path);
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(gz[3], '\0') << "flags: a stored name or comment";
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "a stored time";
    EXPECT_EQ(gz[8], '\x02') << "not the best compression";
}

std::string gunzip(const fs::path& path) { return run_program("/usr/bin/env", {"gzip", "-dc", path.string()}).out; }

// The copyright file, the change log and the completions, under a prefix.
void expect_shared_files(const fs::path& prefix) {
    const fs::path source = TOL_SOURCE_DIR;
    const fs::path doc = prefix / TOL_INSTALL_DOCDIR;
    EXPECT_EQ(read_file(doc / "copyright"), read_file(source / "packaging" / "copyright"));
    expect_reproducible_gzip(doc / "changelog.gz");
    EXPECT_EQ(gunzip(doc / "changelog.gz"), read_file(source / "packaging" / "changelog"));
    for (const char* program : programs) {
        const fs::path completion = prefix / TOL_COMPLETION_DIR / program;
        EXPECT_EQ(read_file(completion), read_file(source / "completion" / "tolvane")) << program;
    }
}

// Sections that a distribution's strip removes; a packaged program holds none.
void expect_stripped(const fs::path& program) {
    const program_result sections = run_program(TOL_READELF, {"-S", "-W", program.string()});
    ASSERT_EQ(sections.exit_code, 0) << sections.err;
    for (const char* section : {" .symtab ", " .comment ", " .note ", " .debug_info "})
        EXPECT_EQ(sections.out.find(section), std::string::npos) << program.filename().string() << ":" << section;
}

// The archive every installed program is tried on.
struct sample {
    bytes readme = numbered_lines(300), data = noise(5000, 11);
    writer::archive archive;
    sample() {
        archive.members = {writer::compressed_file("readme.txt", readme, stamp_1993),
                           writer::stored_file("data.bin", data, stamp_1993)};
    }
};

// Runs `program` with `args` in a fresh directory under `scratch`, as tolex
// -v or a self-extracting file, and checks what it printed and wrote.
void expect_extraction(const sample& s, const fs::path& scratch, const std::string& label, const fs::path& program,
                       const std::vector<std::string>& args) {
    SCOPED_TRACE(label);
    const fs::path work = scratch / ("out-" + label);
    fs::create_directory(work);
    run_options options;
    options.env = {{"TZ", "UTC"}};
    options.cwd = work;
    const program_result r = run_program(program, args, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, crlf(banner + "readme.txt " + time_text_1993 + "data.bin " + time_text_1993));
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(read_file(work / "readme.txt"), std::string(s.readme.begin(), s.readme.end()));
    EXPECT_EQ(read_file(work / "data.bin"), std::string(s.data.begin(), s.data.end()));
    EXPECT_EQ(modification_time(work / "readme.txt"), stamp_1993);
    EXPECT_EQ(modification_time(work / "data.bin"), stamp_1993);
}

// Runs the installed programs on one archive: tolist lists it, tolex
// extracts it, and the installed stub, made into a self-extracting file,
// extracts the same files with the same output. The installed tolpack makes
// a self-extracting file from the stub installed beside it.
void expect_working_programs(const fs::path& bin) {
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        const fs::path path = bin / program;
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none);
    }
    EXPECT_EQ(read_file(bin / "tolsfx"), read_file(TOLSFX_PATH)) << "the stub must be installed byte for byte";
    if (TOL_SMALL_STUB) {
        EXPECT_LE(fs::file_size(bin / "tolsfx"), 32u * 1024u);
    }

    const sample s;
    scratch_dir scratch;
    const fs::path archive = scratch / "archive.tol";
    write_file(archive, writer::build(s.archive));
    run_options options;
    options.env = {{"TZ", "UTC"}};
    const program_result list = run_program(bin / "tolist", {archive.string()}, options);
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out, crlf("TL Archive file " + archive.string() + " \n" +
                             member_line(s.archive.members[0], "(compressed)") +
                             member_line(s.archive.members[1], "            ")));
    EXPECT_EQ(list.err, "");

    expect_extraction(s, scratch.path(), "tolex", bin / "tolex", {"-v", archive.string()});
    const fs::path setup = make_self_extracting(scratch / "setup", writer::build(s.archive), bin / "tolsfx");
    expect_extraction(s, scratch.path(), "self-extracting file", setup, {});

    const fs::path packed = scratch / "packed-setup";
    const fs::path member = scratch / "member.txt";
    write_file(member, std::string_view("packed by the installed tolpack\n"));
    const program_result pack = run_program(bin / "tolpack", {"-x", packed.string(), member.string()});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    const fs::path unpacked = scratch / "out-packed";
    fs::create_directory(unpacked);
    run_options in_unpacked;
    in_unpacked.cwd = unpacked;
    const program_result run = run_program(packed, {}, in_unpacked);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(unpacked / "member.txt"), "packed by the installed tolpack\n");
}

program_result cmake_install(const std::vector<std::string>& extra, run_options options = {}) {
    std::vector<std::string> args = {"--install", TOL_BUILD_DIR};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(TOL_CMAKE_COMMAND, args, options);
}

TEST(install, InstallsProgramsAndManualPagesIntoAPrefix) {
    scratch_dir scratch;
    const fs::path prefix = scratch / "prefix";
    run_options options;
    options.unset_env = {"DESTDIR"};
    const program_result r = cmake_install({"--prefix", prefix.string()}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_working_programs(prefix / TOL_INSTALL_BINDIR);
    expect_manual_pages(prefix / TOL_INSTALL_MANDIR / "man1");
    expect_shared_files(prefix);
}

// `--strip` strips what it may; the stub must come through untouched all the
// same, or it would look for its archive at the wrong offset.
TEST(install, StagedInstallationUnderDestdirKeepsTheStubIntact) {
    scratch_dir scratch;
    const fs::path stage = scratch / "stage";
    run_options options;
    options.env = {{"DESTDIR", stage.string()}};
    const program_result r = cmake_install({"--prefix", "/opt/tolvane", "--strip"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const fs::path root = stage / "opt" / "tolvane";
    expect_working_programs(root / TOL_INSTALL_BINDIR);
    expect_manual_pages(root / TOL_INSTALL_MANDIR / "man1");
    for (const char* program : programs) expect_stripped(root / TOL_INSTALL_BINDIR / program);
}

// A distribution's build strips every program it installs, the stub too,
// however it was installed: each way must leave the stub byte for byte as
// built, and a self-extracting file made from it must still work.
TEST(stub, StrippingLeavesTheStubUnchangedAndWorking) {
    struct way {
        const char* label;
        const char* tool;
        std::vector<std::string> args;
    };
    const way ways[] = {
        {"dh_strip", TOL_STRIP, {"--remove-section=.comment", "--remove-section=.note"}},
        {"dh_strip_unneeded", TOL_STRIP, {"--strip-unneeded", "--remove-section=.comment", "--remove-section=.note"}},
        {"strip", TOL_STRIP, {}},
        {"strip_debug", TOL_STRIP, {"--strip-debug"}},
        {"objcopy_strip_all", TOL_OBJCOPY, {"--strip-all"}},
    };
    const sample s;
    scratch_dir scratch;
    const std::string built = read_file(TOLSFX_PATH);
    for (const way& w : ways) {
        SCOPED_TRACE(w.label);
        const fs::path stub = scratch / (std::string("tolsfx-") + w.label);
        write_file(stub, built);
        std::vector<std::string> args = w.args;
        args.push_back(stub.string());
        const program_result stripped = run_program(w.tool, args);
        ASSERT_EQ(stripped.exit_code, 0) << stripped.err;
        EXPECT_EQ(read_file(stub), built);
        const fs::path setup = make_self_extracting(scratch / (std::string("setup-") + w.label),
                                                    writer::build(s.archive), stub);
        expect_extraction(s, scratch.path(), w.label, setup, {});
    }
}

// The relocated data that the loader makes read-only must end on a page
// boundary: the loader protects whole pages only, so a last page shared with
// writable data would stay writable. Each program is also bound at start-up.
TEST(hardening, ReadOnlyAfterRelocationEndsOnAPageAndBindingIsImmediate) {
    if (!TOL_HARDENED) GTEST_SKIP() << "this build type is not hardened";
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const char* path : {TOLEX_PATH, TOLIST_PATH, TOLSFX_PATH}) {
        SCOPED_TRACE(path);
        const program_result headers = run_program(TOL_READELF, {"-l", "-W", path});
        ASSERT_EQ(headers.exit_code, 0) << headers.err;
        const std::size_t at = headers.out.find("\n  GNU_RELRO ");
        ASSERT_NE(at, std::string::npos) << headers.out;
        unsigned long offset = 0, address = 0, physical = 0, file_size = 0, memory_size = 0;
        ASSERT_EQ(std::sscanf(headers.out.c_str() + at, " GNU_RELRO %lx %lx %lx %lx %lx", &offset, &address, &physical,
                              &file_size, &memory_size),
                  5);
        EXPECT_GT(memory_size, 0u);
        EXPECT_EQ((address + memory_size) % static_cast<unsigned long>(page), 0u) << headers.out;

        const program_result dynamic = run_program(TOL_READELF, {"-d", "-W", path});
        ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
        EXPECT_NE(dynamic.out.find("(FLAGS)"), std::string::npos) << dynamic.out;
        EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << dynamic.out;
    }
}

TEST(package, DebianPackageHoldsTheProgramsAndPages) {
    if (!fs::exists(TOL_DPKG_DEB)) GTEST_SKIP() << "dpkg-deb is not installed";
    scratch_dir scratch;
    const program_result built = run_program(
        TOL_CPACK_COMMAND, {"-G", "DEB", "--config", std::string(TOL_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                            (scratch / "out").string()});
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(scratch / "out"))
        if (entry.path().extension() == ".deb") packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u);
    const std::string deb = packages[0].string();
    EXPECT_EQ(packages[0].filename().string().rfind("tolvane_", 0), 0u) << deb;

    const program_result package = run_program(TOL_DPKG_DEB, {"-f", deb, "Package"});
    EXPECT_EQ(package.out, "tolvane\n");
    const program_result depends = run_program(TOL_DPKG_DEB, {"-f", deb, "Depends"});
    EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out;

    const program_result contents = run_program(TOL_DPKG_DEB, {"-c", deb});
    ASSERT_EQ(contents.exit_code, 0) << contents.err;
    for (const char* program : programs)
        EXPECT_NE(contents.out.find(std::string(" ./usr/bin/") + program + "\n"), std::string::npos) << program;
    for (const char* program : programs)
        EXPECT_NE(contents.out.find(std::string(" ./usr/share/man/man1/") + program + ".1"), std::string::npos)
            << program;

    const fs::path root = scratch / "root";
    const program_result extracted = run_program(TOL_DPKG_DEB, {"-x", deb, root.string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    expect_working_programs(root / "usr" / "bin");
    expect_manual_pages(root / "usr" / "share" / "man" / "man1");
    expect_shared_files(root / "usr");
    for (const char* program : programs) expect_stripped(root / "usr" / "bin" / program);
}

}  // namespace
}  // namespace tol::test
