#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/tolsfx/self_extracting_file.h"
#include "tools/archive_writer.h"

// The installed and the packaged programs, run as a user would run them:
// `cmake --install` into a staging prefix, `cpack -G DEB` and dpkg-deb.
namespace tol::test {
namespace {

namespace fs = std::filesystem;
using writer::bytes;

const std::string banner = "Tolvane archive extractor 1.02 -- Linux edition\n";
constexpr std::int32_t stamp_1993 = 733741507;  // Fri Apr 02 09:05:07 1993 UTC
const std::string time_text_1993 = "Fri Apr 02 09:05:07 1993\n";
const char* const programs[] = {"tolex", "tolist", "tolsfx"};

std::string member_line(const writer::member& m, const char* kind) {
    char head[64];
    std::snprintf(head, sizeof head, "%-14s %7ld bytes ", m.name.c_str(), static_cast<long>(m.data.size()));
    return head + std::string(kind) + " " + time_text_1993;
}

// A manual page as installed, whether compressed or not.
std::string installed_page(const fs::path& man1, const std::string& page) {
    if (fs::exists(man1 / page)) return read_file(man1 / page);
    const fs::path compressed = man1 / (page + ".gz");
    if (!fs::exists(compressed)) return "(" + page + " is not installed)";
    return run_program("/usr/bin/env", {"gzip", "-dc", compressed.string()}).out;
}

void expect_manual_pages(const fs::path& man1) {
    for (const char* program : programs) {
        const std::string page = std::string(program) + ".1";
        SCOPED_TRACE(page);
        EXPECT_EQ(installed_page(man1, page), read_file(fs::path(TOL_SOURCE_DIR) / "man" / page));
    }
}

// Runs the three installed programs on one archive: tolist lists it, tolex
// extracts it, and the installed stub, made into a self-extracting file,
// extracts the same files with the same output.
void expect_working_programs(const fs::path& bin) {
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        const fs::path path = bin / program;
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none);
    }
    EXPECT_EQ(read_file(bin / "tolsfx"), read_file(TOLSFX_PATH)) << "the stub must be installed byte for byte";

    const bytes readme = numbered_lines(300), data = noise(5000, 11);
    writer::archive a;
    a.members = {writer::compressed_file("readme.txt", readme, stamp_1993),
                 writer::stored_file("data.bin", data, stamp_1993)};
    scratch_dir scratch;
    const fs::path archive = scratch / "archive.tol";
    write_file(archive, writer::build(a));
    run_options options;
    options.env = {{"TZ", "UTC"}};

    const program_result list = run_program(bin / "tolist", {archive.string()}, options);
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out, crlf("TL Archive file " + archive.string() + " \n" + member_line(a.members[0], "(compressed)") +
                             member_line(a.members[1], "            ")));
    EXPECT_EQ(list.err, "");

    const std::string expected_out = crlf(banner + "readme.txt " + time_text_1993 + "data.bin " + time_text_1993);
    const fs::path setup = make_self_extracting(scratch / "setup", writer::build(a), bin / "tolsfx");
    struct extraction {
        const char* label;
        fs::path program;
        std::vector<std::string> args;
    };
    for (const extraction& e : {extraction{"tolex", bin / "tolex", {"-v", archive.string()}},
                                extraction{"self-extracting file", setup, {}}}) {
        SCOPED_TRACE(e.label);
        const fs::path work = scratch / (std::string("out-") + (e.args.empty() ? "sfx" : "tolex"));
        fs::create_directory(work);
        options.cwd = work;
        const program_result r = run_program(e.program, e.args, options);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, expected_out);
        EXPECT_EQ(r.err, banner);
        EXPECT_EQ(read_file(work / "readme.txt"), std::string(readme.begin(), readme.end()));
        EXPECT_EQ(read_file(work / "data.bin"), std::string(data.begin(), data.end()));
        EXPECT_EQ(modification_time(work / "readme.txt"), stamp_1993);
        EXPECT_EQ(modification_time(work / "data.bin"), stamp_1993);
    }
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
}

}  // namespace
}  // namespace tol::test
