// Archives whose bytes must never change: the bundled example, and what
// tolpack writes with its default policy. A change to the encoder that
// changes them changes every archive users make; such a change is made on
// purpose, by rewriting the golden file (TOL_REWRITE_GOLDEN=1) and saying
// why in the commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "tests/support/archive_writer.h"
#include "tests/support/integrity_trailer.h"
#include "tests/support/program_runner.h"
#include "tests/support/reference_expander.h"

namespace tol::test {
namespace {

namespace fs = std::filesystem;
using writer::bytes;

const fs::path source_dir = TOL_SOURCE_DIR;

bytes file_bytes(const fs::path& path) { return writer::to_bytes(read_file(path)); }

// Sets the access and the modification time alike, in whole seconds. The ASSERT leaves just this
// function when it fails; the calling test goes on.
void set_time(const fs::path& path, std::int64_t time) {
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The bundled example's members and times.
struct example_member {
    const char* name;
    std::int32_t time;
};
// The order matters: the test below picks the times by index, 0 for WELCOME.TXT up to 3 for
// HELLO.C.
const example_member example_members[] = {
    {"WELCOME.TXT", 731063107}, {"LETTER.TXT", 731063400}, {"NUMBERS.DAT", 801993600}, {"HELLO.C", 785353531}};

TEST(golden, TheBundledExampleIsTheArchiveOfItsFiles) {
    const fs::path files = source_dir / "examples/files";
    writer::archive a;
    a.members = {writer::stored_display("WELCOME.TXT", file_bytes(files / "WELCOME.TXT"), example_members[0].time),
                 writer::compressed_file("LETTER.TXT", file_bytes(files / "LETTER.TXT"), example_members[1].time),
                 writer::compressed_file("NUMBERS.DAT", file_bytes(files / "NUMBERS.DAT"), example_members[2].time),
                 writer::stored_file("HELLO.C", file_bytes(files / "HELLO.C"), example_members[3].time)};
    // Compared inside EXPECT_TRUE, so that a difference does not print two whole archives.
    EXPECT_TRUE(file_bytes(source_dir / "examples/example.tol") == writer::build(a));
}

// One entry of an archive, read here without the product's reader.
struct walked_member {
    std::string name;
    // The byte after the name's newline. walk() expands the data under 'L' and 'D' and takes it as
    // it stands under other codes.
    unsigned char code = 0;
    std::int32_t time = 0;
    bytes contents;  // expanded by the reference expander
};

// Little-endian: the bytes 00 04 00 00 give 1024. The top byte is widened to unsigned first, since
// as an int its shift by 24 could reach the sign bit. The caller keeps at + 3 within b.
std::int32_t int32_at(const bytes& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24);
}

// Reads the entries up to `end`: four bytes of time, four of data length, the name up to a
// newline, the code, then the data. For an entry at 14 named HELLO.C the name starts at 22, the
// newline is at 29, the code at 30 and the data at 31.
std::vector<walked_member> walk(const bytes& archive, std::size_t end) {
    std::vector<walked_member> members;
    std::size_t at = 14;
    // One table outlives the loop, so what expand() leaves in it is there for the next member.
    reference::string_table table;
    while (at < end) {
        walked_member m;
        m.time = int32_at(archive, at);
        const auto length = static_cast<std::size_t>(int32_at(archive, at + 4));
        std::size_t name_end = at + 8;
        while (archive[name_end] != '\n') ++name_end;
        m.name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 8), archive.begin() + static_cast<std::ptrdiff_t>(name_end));
        m.code = archive[name_end + 1];
        const auto data = std::span(archive).subspan(name_end + 2, length);
        if (m.code == 'L' || m.code == 'D') {
            const reference::expansion e = reference::expand(data, table);
            EXPECT_EQ(e.failure, "") << m.name;
            m.contents = e.output;
        } else {
            m.contents.assign(data.begin(), data.end());
        }
        members.push_back(std::move(m));
        at = name_end + 2 + length;
    }
    // An entry whose length runs past `end` also stops the loop, and shows here.
    EXPECT_EQ(at, end);
    return members;
}

TEST(golden, TheDefaultPolicyWritesTheGoldenArchive) {
    scratch_dir dir;
    for (const example_member& m : example_members) {
        fs::copy_file(source_dir / "examples/files" / m.name, dir / m.name);
        // Copying does not keep the file's time, and the archive records it: without this the
        // bytes would differ from run to run.
        set_time(dir / m.name, m.time);
    }
    // Several chunks of text, and a run of `yes` output long enough to be
    // coded as one periodic stream.
    std::string text;
    // Numbers that jump about, nine to a line after the first: 0, then 7919, 15838 and so on,
    // modulo 100003. The text stops at the first length of at least 1148576 bytes.
    for (std::uint64_t i = 0; text.size() < (std::size_t{1} << 20) + 100000; ++i)
        text += std::to_string(i * 7919 % 100003) + (i % 9 ? " " : "\n");
    write_file(dir / "numbers.txt", text);
    set_time(dir / "numbers.txt", 1000000000);
    std::string yes;
    while (yes.size() < (std::size_t{3} << 20)) yes += "y\n";
    write_file(dir / "yes.out", yes);
    set_time(dir / "yes.out", 1234567890);
    // WELCOME.TXT belongs to -d and becomes the first member, with code 'D'; golden.tol is the
    // archive to write.
    const std::vector<std::string> args = {"-d", "WELCOME.TXT", "golden.tol", "LETTER.TXT", "NUMBERS.DAT", "HELLO.C",
                                           "numbers.txt", "yes.out"};
    run_options options;
    options.cwd = dir.path();
    // The thread count must not show in the bytes. The second run replaces the first one's
    // golden.tol.
    for (const char* jobs : {"-j1", "-j4"}) {
        std::vector<std::string> with_jobs = {jobs};
        with_jobs.insert(with_jobs.end(), args.begin(), args.end());
        const program_result r = run_program(TOLPACK_PATH, with_jobs, options);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const fs::path golden = source_dir / "tests/tolpack/golden/default.tol";
        // After a rewrite the comparison below sees a file and its own copy, so it is the checks
        // after the loop that test the new contents.
        if (std::getenv("TOL_REWRITE_GOLDEN") != nullptr) fs::copy_file(dir / "golden.tol", golden, fs::copy_options::overwrite_existing);
        EXPECT_TRUE(read_file(dir / "golden.tol") == read_file(golden)) << jobs;
    }

    // What the golden archive holds, read and expanded independently.
    const bytes golden = file_bytes(source_dir / "tests/tolpack/golden/default.tol");
    // Bytes 9 to 12 hold the offset where the entries end and the trailer begins.
    const auto end = static_cast<std::size_t>(int32_at(golden, 9));
    const std::vector<walked_member> members = walk(golden, end);
    const std::vector<std::string> names = {"WELCOME.TXT", "LETTER.TXT", "NUMBERS.DAT", "HELLO.C", "numbers.txt", "yes.out"};
    ASSERT_EQ(members.size(), names.size());
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(members[i].name, names[i]);
        EXPECT_TRUE(members[i].contents == file_bytes(dir / names[i]));
        // Gathered in member order for the trailer, which is computed from the original files and
        // not from the expanded data.
        contents.push_back(read_file(dir / names[i]));
    }
    EXPECT_EQ(members[0].code, 'D');
    EXPECT_EQ(members[4].code, 'L');
    EXPECT_EQ(members[5].code, 'L');
    EXPECT_EQ(members[5].time, 1234567890);
    // The trailer follows the end of the archive and ends the file.
    const bytes trailer(golden.begin() + static_cast<std::ptrdiff_t>(end), golden.end());
    const bytes archive(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(end));
    EXPECT_TRUE(trailer == integrity_trailer(contents, trailer_detail::entry_headers(archive),
                                             static_cast<std::uint32_t>(end)));
}

}  // namespace
}  // namespace tol::test
