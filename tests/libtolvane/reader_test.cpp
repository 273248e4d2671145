// The reader through its C interface: every archive kind gives its entries
// and exactly the bytes the members hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libtolvane/tolvane.h"
#include "tests/libtolvane/api_support.h"
#include "tests/support/archives.h"
#include "tests/support/program_runner.h"
#include "tools/archive_writer.h"

namespace tol {
namespace {

using test::random_letters;
using test::read_archive;
using test::read_memory;
using test::read_options;
using writer::bytes;
using writer::to_bytes;

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// What a member should give: its name, kind, method and contents.
struct expected_member {
    std::string name;
    tolvane_kind kind;
    tolvane_method method;
    bytes contents;
    std::int32_t time_stamp;
};

struct archive_case {
    const char* name;
    std::vector<writer::member> members;
    std::vector<expected_member> expected;
};

std::vector<archive_case> plain_cases() {
    const bytes letters = random_letters(300000, 7);
    const bytes hello = to_bytes("Hello, world.\nSecond line.\n");
    const bytes empty;
    return {
        {"one_stored_file", {writer::stored_file("A.TXT", hello, 1000)}, {{"A.TXT", TOLVANE_FILE, TOLVANE_STORED, hello, 1000}}},
        {"one_compressed_file",
         {writer::compressed_file("B.DAT", letters, -5)},
         {{"B.DAT", TOLVANE_FILE, TOLVANE_LZW, letters, -5}}},
        {"display_members",
         {writer::stored_display("README", hello, 3), writer::compressed_display("NOTE", letters, 4)},
         {{"README", TOLVANE_DISPLAY, TOLVANE_STORED, hello, 3}, {"NOTE", TOLVANE_DISPLAY, TOLVANE_LZW, letters, 4}}},
        {"mixed",
         {writer::stored_file("EMPTY", empty, 0), writer::compressed_file("L1", letters, 1),
          writer::compressed_file("L2", hello, 2), writer::stored_file("S", letters, 3)},
         {{"EMPTY", TOLVANE_FILE, TOLVANE_STORED, empty, 0},
          {"L1", TOLVANE_FILE, TOLVANE_LZW, letters, 1},
          {"L2", TOLVANE_FILE, TOLVANE_LZW, hello, 2},
          {"S", TOLVANE_FILE, TOLVANE_STORED, letters, 3}}},
        {"no_members", {}, {}},
        {"clear_codes",
         {writer::compressed_file("FULL", letters, 0, {.clear_when_full = true}),
          writer::compressed_file("EVERY", letters, 0, {.clear_interval = 100}),
          writer::packed_file("PACKED", letters, 0)},
         {{"FULL", TOLVANE_FILE, TOLVANE_LZW, letters, 0},
          {"EVERY", TOLVANE_FILE, TOLVANE_LZW, letters, 0},
          {"PACKED", TOLVANE_FILE, TOLVANE_LZW, letters, 0}}},
    };
}

void expect_members(const read_archive& got, const std::vector<expected_member>& want, std::int64_t base = 0) {
    ASSERT_EQ(got.open_status, TOLVANE_OK) << got.end_error;
    EXPECT_EQ(got.end_status, TOLVANE_END) << got.end_error;
    ASSERT_EQ(got.members.size(), want.size());
    std::int64_t at = base + 14;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        const test::read_member& m = got.members[i];
        EXPECT_EQ(m.name, want[i].name);
        EXPECT_EQ(m.kind, want[i].kind);
        EXPECT_EQ(m.method, want[i].method);
        EXPECT_EQ(m.time_stamp, want[i].time_stamp);
        EXPECT_EQ(m.status, TOLVANE_OK) << m.error;
        EXPECT_TRUE(m.bytes == text_of(want[i].contents)) << m.bytes.size() << " bytes, want " << want[i].contents.size();
        EXPECT_EQ(m.header_offset, at);
        EXPECT_EQ(m.data_offset, at + 8 + static_cast<std::int64_t>(m.name.size()) + 2);
        at = m.data_offset + m.stored_length;
    }
}

class plain_archive : public ::testing::TestWithParam<archive_case> {};

TEST_P(plain_archive, GivesEveryEntryAndItsBytes) {
    const archive_case& c = GetParam();
    const bytes archive = writer::build(test::archive_of(c.members));
    // Small and large reads, a read of one byte at a time for the short ones.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4095}, std::size_t{1} << 20}) {
        SCOPED_TRACE(chunk);
        if (chunk == 1 && archive.size() > 100000) continue;
        expect_members(read_memory(archive, {.chunk = chunk}), c.expected);
    }
}

TEST_P(plain_archive, ReadsTheSameFromADescriptor) {
    const archive_case& c = GetParam();
    const bytes archive = writer::build(test::archive_of(c.members));
    test::scratch_dir dir;
    test::write_file(dir / "a.tol", archive);
    const int fd = ::open((dir / "a.tol").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    tolvane_reader* reader = nullptr;
    const tolvane_status s = tolvane_open_fd(&reader, fd);
    expect_members(test::walk_reader(reader, s), c.expected);
    ::close(fd);
}

TEST_P(plain_archive, ReadsTheSameFromAPipe) {
    const archive_case& c = GetParam();
    const bytes archive = writer::build(test::archive_of(c.members));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread feeder([&] {
        std::size_t done = 0;
        while (done < archive.size()) {
            const ssize_t n = ::write(fds[1], archive.data() + done, archive.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    tolvane_reader* reader = nullptr;
    const tolvane_status s = tolvane_open_fd(&reader, fds[0]);
    expect_members(test::walk_reader(reader, s), c.expected);
    // Whatever the reader left unread goes, so that the feeder can finish.
    char sink[4096];
    while (::read(fds[0], sink, sizeof sink) > 0) {
    }
    feeder.join();
    ::close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(Archives, plain_archive, ::testing::ValuesIn(plain_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tol
