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
#include "tests/support/fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

namespace tol {
namespace {

using test::random_letters;
using test::read_archive;
using test::read_memory;
using test::read_options;
using writer::bytes;
using writer::to_bytes;

// The helpers hand back member bytes in a std::string while the tests build contents as bytes, so
// expected contents are converted here before comparing. The copy goes by range, so zero bytes
// inside the contents do not cut it short.
std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// What a member should give: its name, kind, method and contents.
struct expected_member {
    std::string name;
    tolvane_kind kind;
    // What the reader is expected to report, not how the writer was asked to pack: members made
    // with compressed_file, with clear codes or with packed_file all count as TOLVANE_LZW.
    tolvane_method method;
    bytes contents;
    // Signed: one of the cases stores -5 and expects -5 back, so the stamp must not pass through
    // an unsigned or wider type on the way.
    std::int32_t time_stamp;
};

struct archive_case {
    // Becomes the suffix of the test's name, so it must be unique among the cases and made only of
    // letters, digits and underscores, as googletest demands.
    const char* name;
    // What goes into the archive. The list below says what should come out, index by index, so the
    // two must keep the same order and length.
    std::vector<writer::member> members;
    std::vector<expected_member> expected;
};

// Each case pairs the members to write with the entries to expect. Between them they cover both
// kinds, both methods, an empty member, an archive with no members at all, and the same letters
// compressed with different placings of the clear code, which must make no difference to the
// contents.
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

// Compares a whole walk with the expected entries and also recomputes where each one must lie. An
// ASSERT in here returns from this helper only, not from the calling test, so a caller's clean-up
// after the call still runs.
void expect_members(const read_archive& got, const std::vector<expected_member>& want, std::int64_t base = 0) {
    ASSERT_EQ(got.open_status, TOLVANE_OK) << got.end_error;
    EXPECT_EQ(got.end_status, TOLVANE_END) << got.end_error;
    // Must stop here on a mismatch, since the loop indexes both lists with the same number.
    ASSERT_EQ(got.members.size(), want.size());
    // The first member's header follows the archive's own header of 14 bytes.
    std::int64_t at = base + 14;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        const test::read_member& m = got.members[i];
        EXPECT_EQ(m.name, want[i].name);
        EXPECT_EQ(m.kind, want[i].kind);
        EXPECT_EQ(m.method, want[i].method);
        EXPECT_EQ(m.time_stamp, want[i].time_stamp);
        EXPECT_EQ(m.status, TOLVANE_OK) << m.error;
        // Compared with == inside EXPECT_TRUE so that a failure prints two sizes. EXPECT_EQ would
        // print the contents, up to 300000 bytes each.
        EXPECT_TRUE(m.bytes == text_of(want[i].contents)) << m.bytes.size() << " bytes, want " << want[i].contents.size();
        EXPECT_EQ(m.header_offset, at);
        // A member's header is 8 bytes, the name, then 2 bytes more. For README, first in its
        // archive, the data begins at 14 + 8 + 6 + 2 = 30.
        EXPECT_EQ(m.data_offset, at + 8 + static_cast<std::int64_t>(m.name.size()) + 2);
        // Members lie back to back, with no padding. README stores 27 bytes from offset 30, so the
        // next header must be at 57. The step uses the stored length, which for a compressed
        // member differs from the length of its contents.
        at = m.data_offset + m.stored_length;
    }
}

// The three TEST_P bodies below each run for all six cases, so a case added to plain_cases is read
// from memory, from a file and from a pipe without further work.
class plain_archive : public ::testing::TestWithParam<archive_case> {};

TEST_P(plain_archive, GivesEveryEntryAndItsBytes) {
    const archive_case& c = GetParam();
    const bytes archive = writer::build(test::archive_of(c.members));
    // Small and large reads, a read of one byte at a time for the short ones.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4095}, std::size_t{1} << 20}) {
        SCOPED_TRACE(chunk);
        // Passing over the long archives only for this chunk size keeps them covered by the other
        // two.
        if (chunk == 1 && archive.size() > 100000) continue;
        expect_members(read_memory(archive, {.chunk = chunk}), c.expected);
    }
    // The same contents once more through the block interface, which takes no chunk size from the
    // test.
    expect_members(read_memory(archive, {.blocks = true}), c.expected);
}

TEST_P(plain_archive, ReadsTheSameFromADescriptor) {
    const archive_case& c = GetParam();
    const bytes archive = writer::build(test::archive_of(c.members));
    test::scratch_dir dir;
    test::write_file(dir / "a.tol", archive);
    const int fd = ::open((dir / "a.tol").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The descriptor is opened twice without being rewound in between. The second pass therefore
    // fails if the first closed the descriptor, or if the open depends on the file position the
    // first one left behind. Closing it stays the test's job.
    for (const bool blocks : {false, true}) {
        tolvane_reader* reader = nullptr;
        const tolvane_status s = tolvane_open_fd(&reader, fd);
        expect_members(test::walk_reader(reader, s, {.blocks = blocks}), c.expected);
    }
    ::close(fd);
}

// The same cases from a source that cannot seek: the reader has to make do with one pass forward.
TEST_P(plain_archive, ReadsTheSameFromAPipe) {
    const archive_case& c = GetParam();
    const bytes archive = writer::build(test::archive_of(c.members));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writing needs a thread of its own. A pipe holds only a limited amount, so writing a long
    // archive before anyone reads would block for good.
    std::thread feeder([&] {
        std::size_t done = 0;
        while (done < archive.size()) {
            // A write to a pipe may take only part of what it is given, so the loop goes on from
            // the count it returns. Closing the write end afterwards is what gives the reading
            // side its end of file.
            const ssize_t n = ::write(fds[1], archive.data() + done, archive.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    tolvane_reader* reader = nullptr;
    const tolvane_status s = tolvane_open_fd(&reader, fds[0]);
    // A failed ASSERT inside expect_members comes back here, so the draining and the join below
    // are still reached. A std::thread destroyed while joinable would end the whole test program.
    expect_members(test::walk_reader(reader, s), c.expected);
    // Whatever the reader left unread goes, so that the feeder can finish.
    char sink[4096];
    // Must come before the join: a feeder blocked on a full pipe would not return, and the join
    // would wait for ever. The loop ends when the feeder has closed its end and the pipe is empty.
    while (::read(fds[0], sink, sizeof sink) > 0) {
    }
    feeder.join();
    ::close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(Archives, plain_archive, ::testing::ValuesIn(plain_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- where the archive lies ---------------------------------------------

bytes stub_bytes() {
    // The stub is the whole file at TOLSFX_PATH. The tests append an archive to it, so the stub's
    // size is the offset at which that archive must be found.
    const std::string stub = test::read_file(TOLSFX_PATH);
    return bytes(stub.begin(), stub.end());
}

tolvane_archive_info info_of(tolvane_reader* reader) {
    tolvane_archive_info info;
    // Fills the struct with a pattern that is not zero, so that a field tolvane_get_info leaves
    // unset shows up as a wrong value. Without this, an expected 0 such as has_checksums could be
    // met by chance.
    std::memset(&info, 0xA5, sizeof info);
    EXPECT_EQ(tolvane_get_info(reader, &info), TOLVANE_OK) << tolvane_error(reader);
    return info;
}

// The archive is read twice, alone and behind the stub. The bytes must agree, and the offsets must
// differ by exactly the stub's size, since they count from the start of the file and not of the
// archive.
TEST(ArchiveKinds, SelfExtractingFileIsReadAfterItsStub) {
    const bytes contents = random_letters(50000, 9);
    const std::vector<writer::member> members = {writer::compressed_file("IN.TXT", contents, 77),
                                                 writer::stored_display("HELLO", to_bytes("hi\n"), 78)};
    const bytes archive = writer::build(test::archive_of(members));
    const bytes stub = stub_bytes();
    bytes file = stub;
    file.insert(file.end(), archive.begin(), archive.end());

    tolvane_reader* reader = nullptr;
    ASSERT_EQ(tolvane_open_memory(&reader, file.data(), file.size()), TOLVANE_OK) << tolvane_error(reader);
    const tolvane_archive_info info = info_of(reader);
    EXPECT_EQ(info.format, TOLVANE_SELF_EXTRACTING);
    EXPECT_EQ(info.offset, static_cast<std::int64_t>(stub.size()));
    // With no trailer behind the archive, the reading limit is the end of the file, again counted
    // from the file's start.
    EXPECT_EQ(info.reading_limit, static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(info.has_checksums, 0);
    const read_archive plain = read_memory(archive);
    // The reader has already been opened and asked for its info; the walk that follows must still
    // begin at the first member. The open status is passed as a constant because the ASSERT above
    // has established it.
    const read_archive sfx = test::walk_reader(reader, TOLVANE_OK);
    ASSERT_EQ(sfx.members.size(), plain.members.size());
    for (std::size_t i = 0; i < plain.members.size(); ++i) {
        EXPECT_EQ(sfx.members[i].bytes, plain.members[i].bytes);
        EXPECT_EQ(sfx.members[i].header_offset, plain.members[i].header_offset + static_cast<std::int64_t>(stub.size()));
        EXPECT_EQ(sfx.members[i].data_offset, plain.members[i].data_offset + static_cast<std::int64_t>(stub.size()));
    }
    EXPECT_EQ(sfx.members[0].bytes, text_of(contents));
}

// A pipe keeps the start of what it gave, so the archive after a stub is
// found there too (whatever the build made of the stub: a sanitizer build's
// is megabytes); from a pipe, nothing is read twice.
TEST(ArchiveKinds, SelfExtractingFileThroughAPipe) {
    const bytes contents = random_letters(300000, 10);
    const bytes archive = writer::build(test::archive_of({writer::compressed_file("F", contents, 1)}));
    bytes file = stub_bytes();
    // Taken before the archive is appended, as file.size() changes with the next line.
    const std::size_t stub_size = file.size();
    file.insert(file.end(), archive.begin(), archive.end());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread feeder([&] {
        std::size_t done = 0;
        while (done < file.size()) {
            const ssize_t n = ::write(fds[1], file.data() + done, file.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    tolvane_reader* reader = nullptr;
    const tolvane_status s = tolvane_open_fd(&reader, fds[0]);
    ASSERT_EQ(s, TOLVANE_OK) << tolvane_error(reader);
    // Asked for before the walk, when nothing but the open has read from the pipe. The stub's
    // length must be known by then, although the source cannot seek back.
    const tolvane_archive_info info = info_of(reader);
    EXPECT_EQ(info.format, TOLVANE_SELF_EXTRACTING);
    EXPECT_EQ(info.offset, static_cast<std::int64_t>(stub_size));
    const read_archive got = test::walk_reader(reader, s);
    char sink[4096];
    while (::read(fds[0], sink, sizeof sink) > 0) {
    }
    feeder.join();
    ::close(fds[0]);
    ASSERT_EQ(got.members.size(), 1u);
    EXPECT_TRUE(got.members[0].bytes == text_of(contents));
    // Offsets count from the first byte the pipe gave, so the stub is included even though it has
    // long gone by: its size plus the archive header's 14 bytes.
    EXPECT_EQ(got.members[0].header_offset, static_cast<std::int64_t>(stub_size) + 14);
}

// An archive that ends inside a compressed member gives every byte its
// codes expand to before the end, then the damage (tolex, which stages the
// member first, writes none of them).
TEST(ArchiveKinds, ACompressedMemberCutShortGivesWhatItsCodesExpandTo) {
    const bytes contents = random_letters(100000, 13);
    writer::archive a = test::archive_of({writer::compressed_file("CUT", contents)});
    // The first build only measures the archive; building again with truncate_to set leaves off
    // its last byte. The member's header still announces one byte of data more than there is.
    a.truncate_to = writer::build(a).size() - 1;
    const bytes file = writer::build(a);
    // Both sources are tried because the end of the data is met differently: in memory the size is
    // known from the start, in a file it shows only as a read that comes back short.
    for (const bool from_fd : {false, true}) {
        SCOPED_TRACE(from_fd);
        read_archive got;
        test::scratch_dir dir;
        if (from_fd) {
            test::write_file(dir / "a.tol", file);
            const int fd = ::open((dir / "a.tol").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            tolvane_reader* reader = nullptr;
            const tolvane_status opened = tolvane_open_fd(&reader, fd);
            got = test::walk_reader(reader, opened);
            ::close(fd);
        } else {
            got = read_memory(file);
        }
        ASSERT_EQ(got.members.size(), 1u);
        EXPECT_EQ(got.members[0].status, TOLVANE_DAMAGED);
        // All but the last code or two come through.
        EXPECT_GT(got.members[0].bytes.size(), contents.size() - 100);
        // Together with the check above, this accepts 99901 to 100000 bytes. A single LZW code can
        // stand for many letters, so losing the last one may cost more than a byte or two. Even a
        // full count must come with the damaged status.
        EXPECT_LE(got.members[0].bytes.size(), contents.size());
        // What did come out must be a true prefix of the contents: no wrong byte at the cut,
        // nothing made up for what is lost.
        EXPECT_TRUE(got.members[0].bytes == text_of(contents).substr(0, got.members[0].bytes.size()));
        EXPECT_EQ(got.members[0].error, "the archive is damaged: it ends inside a member's data");
        // The member was the last before the reading limit: the walk itself
        // is whole.
        EXPECT_EQ(got.end_status, TOLVANE_END);
    }
}

// Four near misses: a stub with nothing behind it, a signature with a wrong last digit, a
// signature with no header after it, and no bytes at all. For the last, data() may be null with a
// size of 0, and the answer expected is still "not an archive" rather than misuse.
TEST(ArchiveKinds, StubAloneOrAnyOtherFileIsNoArchive) {
    for (const bytes& file : {stub_bytes(), to_bytes("Tolvane0 is not it"), to_bytes("Tolvane1"), bytes{}}) {
        tolvane_reader* reader = nullptr;
        EXPECT_EQ(tolvane_open_memory(&reader, file.data(), file.size()), TOLVANE_NOT_ARCHIVE);
        // A failed open frees what it took.
        EXPECT_EQ(reader, nullptr);
    }
}

// The inner archive is the outer one's first member, stored or compressed. The entries must match
// those of the inner archive read by itself, offsets included, so the offsets cannot be used to
// find bytes in the outer file.
TEST(ArchiveKinds, ConcatenatedArchiveGivesItsInnerEntriesCountedFromTheInnerArchive) {
    const bytes contents = random_letters(40000, 4);
    const bytes inner = writer::build(test::archive_of({writer::stored_file("ONE", to_bytes("1\n"), 1),
                                                        writer::compressed_file("TWO", contents, 2)}));
    const read_archive alone = read_memory(inner);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        const writer::archive outer = writer::concatenated(inner, compressed, 9, {writer::stored_file("TAIL", contents)});
        const bytes file = writer::build(outer);
        tolvane_reader* reader = nullptr;
        ASSERT_EQ(tolvane_open_memory(&reader, file.data(), file.size()), TOLVANE_OK);
        const tolvane_archive_info info = info_of(reader);
        EXPECT_EQ(info.format, TOLVANE_CONCATENATED);
        EXPECT_EQ(info.offset, 0);
        EXPECT_EQ(info.inner_compressed, compressed ? 1 : 0);
        // This one counts in the outer file: its 14-byte header, then the first member's header.
        // It is the sum expect_members uses for a name of 11 characters, 14 + 8 + 11 + 2 = 35.
        EXPECT_EQ(info.inner_offset, 14 + 8 + 12 + 1);
        // The length as it lies in the outer archive, so the compressed length when the inner
        // archive is compressed. The reading limit below is instead the expanded size.
        EXPECT_EQ(info.inner_stored_length, static_cast<std::int32_t>(outer.members[0].data.size()));
        EXPECT_EQ(info.reading_limit, static_cast<std::int64_t>(inner.size()));
        const read_archive got = test::walk_reader(reader, TOLVANE_OK);
        EXPECT_EQ(got.end_status, TOLVANE_END);
        // The outer archive's later members are never read.
        ASSERT_EQ(got.members.size(), alone.members.size());
        for (std::size_t i = 0; i < got.members.size(); ++i) {
            EXPECT_EQ(got.members[i].name, alone.members[i].name);
            EXPECT_EQ(got.members[i].bytes, alone.members[i].bytes);
            EXPECT_EQ(got.members[i].header_offset, alone.members[i].header_offset);
            EXPECT_EQ(got.members[i].data_offset, alone.members[i].data_offset);
        }
    }
}

// Opening does not search: the archive begins at 1000, and neither 0 nor 999 will do. To find an
// archive at an unknown place, tolvane_locate comes first.
TEST(ArchiveKinds, AnArchiveAtAnOffsetIsReadThere) {
    const bytes archive = writer::build(test::archive_of({writer::stored_file("X", to_bytes("xyz"), 5)}));
    bytes file(1000, 'T');
    file.insert(file.end(), archive.begin(), archive.end());
    tolvane_reader* reader = nullptr;
    EXPECT_EQ(tolvane_open_memory(&reader, file.data(), file.size()), TOLVANE_NOT_ARCHIVE);
    // Closes whatever the failed open left in the variable before it is used again. A failed open
    // leaves null there, and closing null is allowed.
    tolvane_close(reader);
    EXPECT_EQ(tolvane_open_memory_at(&reader, file.data(), file.size(), 999), TOLVANE_NOT_ARCHIVE);
    tolvane_close(reader);
    ASSERT_EQ(tolvane_open_memory_at(&reader, file.data(), file.size(), 1000), TOLVANE_OK);
    EXPECT_EQ(info_of(reader).format, TOLVANE_PLAIN);
    const read_archive got = test::walk_reader(reader, TOLVANE_OK);
    ASSERT_EQ(got.members.size(), 1u);
    EXPECT_EQ(got.members[0].bytes, "xyz");
    // Offsets count from the start of the memory given, not from the offset opened at: 1000 + 14.
    EXPECT_EQ(got.members[0].header_offset, 1014);
}

// ---- callbacks -----------------------------------------------------------

struct memory_file {
    // Borrowed: the bytes must outlive every reader that uses these callbacks.
    const bytes* data;
    // Must not pass data->size(). The read callback subtracts it from the size in unsigned
    // arithmetic, and a position beyond the end would wrap to a huge count. Both callbacks keep to
    // this.
    std::size_t at = 0;
    std::size_t largest_read = 0;
};

// Gives the least of what was asked, what is left and 777 bytes: a request for 4096 at the start
// gets 777. At the end of the data n is 0, and returning 0 tells the reader so.
std::int64_t read_callback(void* opaque, void* buffer, size_t size) {
    auto* f = static_cast<memory_file*>(opaque);
    // Short reads, as a socket gives them.
    const std::size_t n = std::min({size, f->data->size() - f->at, std::size_t{777}});
    std::memcpy(buffer, f->data->data() + f->at, n);
    f->at += n;
    // Records what was asked for, not the shorter count that was given.
    f->largest_read = std::max(f->largest_read, size);
    return static_cast<std::int64_t>(n);
}
// A seek past the end is accepted and returns the offset asked for, while the position stops at
// the end, so that the next read gives 0 bytes. Only a negative offset fails.
std::int64_t seek_callback(void* opaque, std::int64_t offset) {
    auto* f = static_cast<memory_file*>(opaque);
    if (offset < 0) return -1;
    f->at = std::min(static_cast<std::size_t>(offset), f->data->size());
    return offset;
}
std::int64_t size_callback(void* opaque) { return static_cast<std::int64_t>(static_cast<memory_file*>(opaque)->data->size()); }

TEST(Callbacks, SeekableAndForwardCallbacksGiveWhatMemoryGives) {
    const bytes contents = random_letters(100000, 5);
    const bytes archive = writer::build(test::archive_of(
        {writer::stored_file("A", contents, 1), writer::compressed_file("B", contents, 2), writer::stored_file("C", contents, 3)}));
    const read_archive want = read_memory(archive);
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable);
        // Made afresh in each round, with the position at 0. The forward-only round has no seek
        // with which to go back to the start.
        memory_file f{&archive};
        // A null seek callback is how a source says it can only be read forward; the size callback
        // goes with it, so that round learns of the end from a read that returns 0.
        const tolvane_io io{read_callback, seekable ? seek_callback : nullptr, seekable ? size_callback : nullptr};
        tolvane_reader* reader = nullptr;
        const tolvane_status s = tolvane_open_io(&reader, &io, &f);
        const read_archive got = test::walk_reader(reader, s, {.read = true});
        ASSERT_EQ(got.open_status, TOLVANE_OK);
        ASSERT_EQ(got.members.size(), want.members.size());
        for (std::size_t i = 0; i < want.members.size(); ++i) EXPECT_EQ(got.members[i].bytes, want.members[i].bytes);
        EXPECT_EQ(got.end_status, TOLVANE_END);
    }
}

TEST(Callbacks, AFailingReadIsAnIoError) {
    const bytes archive = writer::build(test::archive_of({writer::stored_file("A", random_letters(300000, 1))}));
    memory_file f{&archive};
    // The interface takes plain function pointers, so the lambda can capture nothing and gets its
    // state through opaque.
    const tolvane_io io{[](void* opaque, void* buffer, size_t size) -> std::int64_t {
                            auto* file = static_cast<memory_file*>(opaque);
                            // The position is tested before reading. In steps of 777 from the
                            // start, the read that begins at 100233 is the first to fail. Seeking
                            // over the member does not avoid it, since any position beyond 100000
                            // fails as well.
                            if (file->at > 100000) return -1;
                            return read_callback(opaque, buffer, size);
                        },
                        seek_callback, size_callback};
    tolvane_reader* reader = nullptr;
    const tolvane_status opened = tolvane_open_io(&reader, &io, &f);
    // The walk ahead for the trailer meets the failure first: never a
    // silent "no trailer".
    const read_archive got = test::walk_reader(reader, opened);
    EXPECT_TRUE(got.members.empty());
    EXPECT_EQ(got.end_status, TOLVANE_IO);
}

// ---- limits and text mode ------------------------------------------------

struct limit_case {
    const char* name;
    // 0 means no limit, here and for the total. The first counts one member's bytes, the second
    // those of all members given so far.
    std::uint64_t member_limit;
    std::uint64_t total_limit;
    std::vector<tolvane_status> statuses;   // per member
    std::vector<std::size_t> sizes;         // bytes each gave
};

// A limit is reached only when a member has more to give: exactly 10000 bytes under a limit of
// 10000 end well, while under 9999 the status is TOLVANE_LIMIT after 9999 bytes. The bytes before
// the limit are handed out, and the walk goes on to the next member.
TEST(Limits, NoMemberGivesMoreThanTheLimits) {
    const bytes contents = random_letters(10000, 8);
    const bytes archive = writer::build(test::archive_of({writer::compressed_file("A", contents),
                                                          writer::stored_file("B", contents),
                                                          writer::compressed_file("C", contents)}));
    // In "both", the member limit stops A and B at 8000 each, which leaves 20000 - 16000 = 4000 of
    // the total for C. In "total_in_second", A takes 10000 and B the remaining 5000, so C gives
    // nothing and still counts as limited, not as empty.
    const std::vector<limit_case> cases = {
        {"none", 0, 0, {TOLVANE_OK, TOLVANE_OK, TOLVANE_OK}, {10000, 10000, 10000}},
        {"member_exactly", 10000, 0, {TOLVANE_OK, TOLVANE_OK, TOLVANE_OK}, {10000, 10000, 10000}},
        {"member_one_short", 9999, 0, {TOLVANE_LIMIT, TOLVANE_LIMIT, TOLVANE_LIMIT}, {9999, 9999, 9999}},
        {"member_small", 10, 0, {TOLVANE_LIMIT, TOLVANE_LIMIT, TOLVANE_LIMIT}, {10, 10, 10}},
        {"total_exactly", 0, 30000, {TOLVANE_OK, TOLVANE_OK, TOLVANE_OK}, {10000, 10000, 10000}},
        {"total_in_second", 0, 15000, {TOLVANE_OK, TOLVANE_LIMIT, TOLVANE_LIMIT}, {10000, 5000, 0}},
        {"both", 8000, 20000, {TOLVANE_LIMIT, TOLVANE_LIMIT, TOLVANE_LIMIT}, {8000, 8000, 4000}},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        // With reads of 333 bytes, a limit of 9999 falls inside a read: thirty reads give 9990 and
        // the next may give only 9.
        for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{333}, std::size_t{0}}) {
            // A chunk of 0: by blocks.
            const read_archive got = read_memory(archive, {.member_limit = c.member_limit, .total_limit = c.total_limit,
                                                           .chunk = chunk == 0 ? 1 : chunk, .blocks = chunk == 0});
            ASSERT_EQ(got.members.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(got.members[i].status, c.statuses[i]) << i;
                EXPECT_EQ(got.members[i].bytes.size(), c.sizes[i]) << i;
                EXPECT_EQ(got.members[i].bytes, text_of(contents).substr(0, c.sizes[i])) << i;
            }
            EXPECT_EQ(got.end_status, TOLVANE_END);
        }
    }
}

TEST(Limits, ABombStopsAtTheLimitWithoutExpandingFurther) {
    // 50 MB of one byte, coded in a few kilobytes.
    const bytes zeros(50'000'000, 0);
    const bytes archive = writer::build(test::archive_of({writer::compressed_file("BOMB", zeros)}));
    // The limit is not a multiple of the chunk: fifteen reads of 65536 give 983040 bytes, and the
    // sixteenth must stop after 16960.
    const read_archive got = read_memory(archive, {.member_limit = 1'000'000, .chunk = 1 << 16});
    ASSERT_EQ(got.members.size(), 1u);
    EXPECT_EQ(got.members[0].status, TOLVANE_LIMIT);
    EXPECT_EQ(got.members[0].bytes.size(), 1'000'000u);
}

// Here the member limit applies to the inner archive as a whole, which expands to more than 200000
// bytes, before any of its entries is given.
TEST(Limits, ACompressedInnerArchiveIsHeldToTheLimit) {
    const bytes inner = writer::build(test::archive_of({writer::stored_file("BIG", bytes(200000, 'q'))}));
    const bytes file = writer::build(writer::concatenated(inner, true));
    tolvane_reader* reader = nullptr;
    ASSERT_EQ(tolvane_open_memory(&reader, file.data(), file.size()), TOLVANE_OK);
    // Limits are set between the open and the first tolvane_next. The open has to succeed first,
    // so it cannot have been refused on account of the size.
    ASSERT_EQ(tolvane_set_limits(reader, 100000, 0), TOLVANE_OK);
    tolvane_entry entry;
    EXPECT_EQ(tolvane_next(reader, &entry), TOLVANE_LIMIT);
    // The failure stays. Unlike a member that meets its limit, an inner archive that cannot be
    // expanded leaves nothing to go on to.
    EXPECT_EQ(tolvane_next(reader, &entry), TOLVANE_LIMIT);
    tolvane_close(reader);
}

TEST(TextMode, FileMembersGetCarriageReturnsDisplayMembersAndTheInnerArchiveNameDoNot) {
    const bytes lines = to_bytes("a\nbb\n\n\nccc\r\nd");
    // Every line feed gets a carriage return, whatever stands before it, so "\r\n" becomes
    // "\r\r\n". The 13 bytes hold five line feeds and grow to 18.
    const std::string crlf = "a\r\nbb\r\n\r\n\r\nccc\r\r\nd";
    const bytes archive = writer::build(test::archive_of({
        writer::stored_file("S", lines), writer::compressed_file("L", lines), writer::stored_display("D", lines),
        writer::compressed_display("E", lines), writer::stored_file("Tolvane.cat", lines),
        writer::stored_file("TOLVANE.CAT", lines)}));
    // Small buffers split the inserted pair: with one byte at a time, the carriage return fills
    // one read and its line feed must wait for the next. The round with 3 goes by blocks instead.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        const read_archive got = read_memory(archive, {.text = true, .chunk = chunk, .blocks = chunk == 3});
        ASSERT_EQ(got.members.size(), 6u);
        EXPECT_EQ(got.members[0].bytes, crlf);
        EXPECT_EQ(got.members[1].bytes, crlf);
        EXPECT_EQ(got.members[2].bytes, text_of(lines));
        EXPECT_EQ(got.members[3].bytes, text_of(lines));
        EXPECT_EQ(got.members[4].bytes, text_of(lines));
        // The exemption is for the exact spelling "Tolvane.cat". The same name in capitals is an
        // ordinary file member and is converted.
        EXPECT_EQ(got.members[5].bytes, crlf);
    }
}

// ---- the integrity trailer -------------------------------------------------

void put_le32(bytes& out, std::uint32_t v) {
    // Lowest byte first, whatever the machine's own order: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Builds the trailer in order: one checksum per member, their count, a checksum of the trailer
// itself, and an 8-byte mark at the end. For two members that is 8 + 4 + 4 + 8 = 24 bytes.
bytes trailer_of(const std::vector<std::uint32_t>& crcs) {
    bytes t;
    for (const std::uint32_t c : crcs) put_le32(t, c);
    put_le32(t, static_cast<std::uint32_t>(crcs.size()));
    // The sum is computed before put_le32 appends anything, so it covers the checksums and the
    // count, but neither itself nor the mark. Moving this step would change what it covers.
    put_le32(t, tolvane_crc32(0, t.data(), t.size()));
    // A string_view leaves out the literal's closing zero, so exactly eight bytes are added.
    for (const char c : std::string_view("TolvCRC1")) t.push_back(static_cast<unsigned char>(c));
    return t;
}

TEST(Trailer, Crc32IsTheIso3309One) {
    // The well-known check value of CRC-32, the sum of the nine digits.
    EXPECT_EQ(tolvane_crc32(0, "123456789", 9), 0xCBF43926u);
    // A sum can be taken piece by piece: the result so far goes in as the first argument, starting
    // from 0.
    EXPECT_EQ(tolvane_crc32(tolvane_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(tolvane_crc32(0, "", 0), 0u);
}

TEST(Trailer, ChecksumsAreFoundAndVerified) {
    const bytes a = random_letters(70000, 1);
    const bytes b = to_bytes("short\n");
    const bytes archive = writer::build(test::archive_of({writer::compressed_file("A", a), writer::stored_display("B", b)}));
    // Taken over the contents and not over the compressed bytes, so verifying needs the member
    // expanded.
    const std::uint32_t crc_a = tolvane_crc32(0, a.data(), a.size());
    const std::uint32_t crc_b = tolvane_crc32(0, b.data(), b.size());

    struct trailer_case {
        const char* name;
        bytes file;
        int has_checksums;
        // The status each member ends with when verifying is asked for, in the archive's order.
        std::vector<tolvane_status> verified;
    };
    // Appends the trailer to the archive, with any bytes of before put between the two.
    const auto with = [&](const bytes& trailer, const bytes& before = {}) {
        bytes file = archive;
        file.insert(file.end(), before.begin(), before.end());
        file.insert(file.end(), trailer.begin(), trailer.end());
        return file;
    };
    bytes wrong_own_crc = trailer_of({crc_a, crc_b});
    // Bytes 0 to 7 are the two checksums and 8 to 11 the count, so this turns the count from 2
    // into 258. The trailer's own sum, stored after it, no longer fits.
    wrong_own_crc[9] ^= 1;
    // A trailer that does not hold together is ignored, not reported as damage. "count_differs"
    // and "not_at_the_limit" carry a wrong checksum for A on purpose: were such a trailer used
    // after all, A would fail to verify.
    const std::vector<trailer_case> cases = {
        {"good", with(trailer_of({crc_a, crc_b})), 1, {TOLVANE_OK, TOLVANE_OK}},
        {"first_wrong", with(trailer_of({crc_a ^ 0x100, crc_b})), 1, {TOLVANE_CHECKSUM, TOLVANE_OK}},
        {"second_wrong", with(trailer_of({crc_a, ~crc_b})), 1, {TOLVANE_OK, TOLVANE_CHECKSUM}},
        {"own_crc_wrong", with(wrong_own_crc), 0, {TOLVANE_OK, TOLVANE_OK}},
        {"count_differs", with(trailer_of({crc_a ^ 1})), 0, {TOLVANE_OK, TOLVANE_OK}},
        {"not_at_the_limit", with(trailer_of({crc_a ^ 1, crc_b}), to_bytes("x")), 0, {TOLVANE_OK, TOLVANE_OK}},
        {"none", archive, 0, {TOLVANE_OK, TOLVANE_OK}},
    };
    for (const trailer_case& c : cases) {
        SCOPED_TRACE(c.name);
        tolvane_reader* reader = nullptr;
        ASSERT_EQ(tolvane_open_memory(&reader, c.file.data(), c.file.size()), TOLVANE_OK);
        const tolvane_archive_info info = info_of(reader);
        EXPECT_EQ(info.has_checksums, c.has_checksums);
        EXPECT_EQ(info.checksum_count, c.has_checksums ? 2u : 0u);
        tolvane_entry entry;
        ASSERT_EQ(tolvane_next(reader, &entry), TOLVANE_OK);
        std::uint32_t crc = 0;
        // TOLVANE_END here means that there is no checksum to give; it is not the end of the
        // archive, as the entry just fetched shows.
        EXPECT_EQ(tolvane_entry_checksum(reader, &crc), c.has_checksums ? TOLVANE_OK : TOLVANE_END);
        tolvane_close(reader);

        // Archives with a usable trailer are verified through blocks, the others through plain
        // reads.
        const read_archive got = read_memory(c.file, {.verify = true, .blocks = c.has_checksums == 1});
        ASSERT_EQ(got.members.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(got.members[i].status, c.verified[i]) << i;
            // Every byte is handed out before the mismatch is known.
            EXPECT_EQ(got.members[i].bytes, text_of(i == 0 ? a : b)) << i;
        }
        // Without verifying, a mismatch goes unnoticed.
        for (const test::read_member& m : read_memory(c.file).members) EXPECT_EQ(m.status, TOLVANE_OK);
    }
}

// ---- the walk --------------------------------------------------------------

TEST(Walk, UnreadAndHalfReadMembersArePassedOver) {
    const bytes contents = random_letters(100000, 2);
    const bytes archive = writer::build(test::archive_of(
        {writer::compressed_file("A", contents), writer::stored_file("B", contents), writer::compressed_file("C", contents)}));
    for (const std::size_t half : {std::size_t{0}, std::size_t{1}, std::size_t{50000}}) {
        SCOPED_TRACE(half);
        tolvane_reader* reader = nullptr;
        ASSERT_EQ(tolvane_open_memory(&reader, archive.data(), archive.size()), TOLVANE_OK);
        tolvane_entry entry;
        // One byte larger than needed, so that it is not empty when half is 0. C is then read
        // below one byte at a time.
        std::vector<unsigned char> buffer(half + 1);
        for (const char* name : {"A", "B"}) {
            ASSERT_EQ(tolvane_next(reader, &entry), TOLVANE_OK);
            // The name comes as unsigned bytes with a length, so it is built from both and does
            // not count on a closing zero.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.name), entry.name_length), name);
            std::size_t got = 0;
            if (half > 0) {
                ASSERT_EQ(tolvane_read(reader, buffer.data(), half, &got), TOLVANE_OK);
                EXPECT_EQ(got, half);
                // Counts the bytes of contents given so far, also for a compressed member, where
                // it says nothing about the stored bytes used.
                EXPECT_EQ(tolvane_member_position(reader), half);
            }
        }
        ASSERT_EQ(tolvane_next(reader, &entry), TOLVANE_OK);
        std::string c;
        std::size_t got = 0;
        // A member's end is TOLVANE_OK with a count of 0, not a status of its own. C is compressed
        // like A and must come out whole, although A was expanded only in part or not at all.
        while (tolvane_read(reader, buffer.data(), buffer.size(), &got) == TOLVANE_OK && got > 0)
            c.append(reinterpret_cast<const char*>(buffer.data()), got);
        EXPECT_EQ(c, text_of(contents));
        EXPECT_EQ(tolvane_next(reader, &entry), TOLVANE_END);
        // Asking again after the end gives the end again.
        EXPECT_EQ(tolvane_next(reader, &entry), TOLVANE_END);
        tolvane_close(reader);
    }
}

TEST(Walk, CallsOutOfOrderOrWithoutArgumentsAreMisuse) {
    const bytes archive = writer::build(test::archive_of({writer::stored_file("A", to_bytes("a"))}));
    tolvane_reader* reader = nullptr;
    EXPECT_EQ(tolvane_open_memory(nullptr, archive.data(), archive.size()), TOLVANE_MISUSE);
    ASSERT_EQ(tolvane_open_memory(&reader, archive.data(), archive.size()), TOLVANE_OK);
    unsigned char buffer[4];
    // Starts at a value no read here could give, so the check for 0 below shows that a refused
    // read clears the count.
    std::size_t got = 99;
    // There is no current member until the first tolvane_next, so there is nothing to read yet.
    EXPECT_EQ(tolvane_read(reader, buffer, sizeof buffer, &got), TOLVANE_MISUSE);
    EXPECT_EQ(got, 0u);
    EXPECT_STRNE(tolvane_error(reader), "");
    // A refused call must not move the walk on: the archive has one member, and the next proper
    // call still gets it.
    EXPECT_EQ(tolvane_next(reader, nullptr), TOLVANE_MISUSE);
    EXPECT_EQ(tolvane_read(nullptr, buffer, sizeof buffer, &got), TOLVANE_MISUSE);
    EXPECT_EQ(tolvane_get_info(reader, nullptr), TOLVANE_MISUSE);
    tolvane_entry entry;
    ASSERT_EQ(tolvane_next(reader, &entry), TOLVANE_OK);
    EXPECT_EQ(tolvane_read(reader, nullptr, 4, &got), TOLVANE_MISUSE);
    EXPECT_EQ(tolvane_read(reader, buffer, sizeof buffer, nullptr), TOLVANE_MISUSE);
    // The refused reads before this took nothing from the member, whose single byte is still
    // there. A buffer larger than the member gives a short count and no error.
    ASSERT_EQ(tolvane_read(reader, buffer, sizeof buffer, &got), TOLVANE_OK);
    EXPECT_EQ(got, 1u);
    ASSERT_EQ(tolvane_next(reader, &entry), TOLVANE_END);
    // Once the walk has ended there is again no current member, and reading is misuse as it was at
    // the start.
    EXPECT_EQ(tolvane_read(reader, buffer, sizeof buffer, &got), TOLVANE_MISUSE);
    tolvane_close(reader);
    tolvane_close(nullptr);
    // The variable still holds the pointer closed above. The failed open must overwrite it, or the
    // next line would close the same reader twice.
    EXPECT_EQ(tolvane_open_fd(&reader, -1), TOLVANE_MISUSE);
    tolvane_close(reader);
    EXPECT_STREQ(tolvane_version(), TOLVANE_VERSION_STRING);
    // The statuses are listed by hand: one added to the interface is not covered until it is added
    // here too.
    for (const tolvane_status s : {TOLVANE_OK, TOLVANE_END, TOLVANE_NOT_ARCHIVE, TOLVANE_DAMAGED, TOLVANE_BAD_DATA,
                                   TOLVANE_LIMIT, TOLVANE_IO, TOLVANE_NO_MEMORY, TOLVANE_MISUSE, TOLVANE_CHECKSUM})
        EXPECT_STRNE(tolvane_status_text(s), "unknown status") << s;
}

// Both archives hold the same two contents in opposite order and are read with different chunk
// sizes, so state shared between readers would show as wrong bytes in one of them.
TEST(Threads, TwoReadersOnTwoThreadsEachGiveTheirOwnArchive) {
    const bytes first = random_letters(2'000'000, 11);
    const bytes second = random_letters(2'000'000, 12);
    const bytes a = writer::build(test::archive_of({writer::compressed_file("A", first), writer::compressed_file("A2", second)}));
    const bytes b = writer::build(test::archive_of({writer::compressed_file("B", second, 0, {.clear_when_full = true}),
                                                    writer::compressed_file("B2", first)}));
    read_archive got_a;
    read_archive got_b;
    // Each thread fills only its own result, and the checks wait until both are joined, so no
    // result is read while it is being written.
    std::thread one([&] { got_a = read_memory(a, {.chunk = 1000}); });
    std::thread two([&] { got_b = read_memory(b, {.chunk = 70000}); });
    one.join();
    two.join();
    ASSERT_EQ(got_a.members.size(), 2u);
    ASSERT_EQ(got_b.members.size(), 2u);
    EXPECT_TRUE(got_a.members[0].bytes == text_of(first));
    EXPECT_TRUE(got_a.members[1].bytes == text_of(second));
    EXPECT_TRUE(got_b.members[0].bytes == text_of(second));
    EXPECT_TRUE(got_b.members[1].bytes == text_of(first));
}

// ---- finding archives --------------------------------------------------------

TEST(Locate, FindsEachArchiveInsideLargerData) {
    const bytes one = writer::build(test::archive_of({writer::stored_file("ONE", to_bytes("1111"))}));
    const bytes two = writer::build(writer::concatenated(one, true));
    const bytes empty = writer::build(test::archive_of({}));
    bytes data(5000, 'x');
    // A signature with nothing sound after it is no archive.
    const bytes fake = to_bytes("Tolvane10\x20\x00\x00\x00P\x01\x02");
    // The insertions go from low offsets to high, each beyond the end of the one before. An
    // insertion shifts everything behind it, so in another order the offsets noted earlier would
    // be wrong.
    data.insert(data.begin() + 100, fake.begin(), fake.end());
    const std::size_t at_one = 700;
    data.insert(data.begin() + at_one, one.begin(), one.end());
    const std::size_t at_two = 2000;
    data.insert(data.begin() + at_two, two.begin(), two.end());
    const std::size_t at_empty = 4000;
    data.insert(data.begin() + at_empty, empty.begin(), empty.end());
    // A self-extracting file at the end.
    const bytes stub = stub_bytes();
    // Noted only after all the insertions above, which have made the data longer than its first
    // 5000 bytes.
    const std::size_t at_stub = data.size();
    data.insert(data.end(), stub.begin(), stub.end());
    data.insert(data.end(), one.begin(), one.end());

    struct want {
        std::size_t offset;
        // One past the last byte, which makes it the place to search from next.
        std::size_t end;
        tolvane_format format;
    };
    // In order of offset, as the search gives them. The empty archive ends right after its 14-byte
    // header. For the self-extracting file the extent begins at the archive and not at its stub;
    // only the format tells that a stub comes before.
    const std::vector<want> wanted = {{at_one, at_one + one.size(), TOLVANE_PLAIN},
                                      {at_two, at_two + two.size(), TOLVANE_CONCATENATED},
                                      {at_empty, at_empty + 14, TOLVANE_PLAIN},
                                      {at_stub + stub.size(), at_stub + stub.size() + one.size(), TOLVANE_SELF_EXTRACTING}};
    std::vector<want> found;
    tolvane_extent extent;
    // Going on from the end passes over all of the archive just found, so each is reported once
    // and the search moves forward until TOLVANE_END.
    for (std::size_t start = 0; tolvane_locate(data.data(), data.size(), start, &extent) == TOLVANE_OK;
         start = static_cast<std::size_t>(extent.end))
        found.push_back({static_cast<std::size_t>(extent.offset), static_cast<std::size_t>(extent.end), extent.format});
    ASSERT_EQ(found.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(found[i].offset, wanted[i].offset) << i;
        EXPECT_EQ(found[i].end, wanted[i].end) << i;
        EXPECT_EQ(found[i].format, wanted[i].format) << i;
    }
    // A start at the very end, like no data at all, is a search that finds nothing, not misuse.
    EXPECT_EQ(tolvane_locate(data.data(), data.size(), data.size(), &extent), TOLVANE_END);
    EXPECT_EQ(tolvane_locate(nullptr, 0, 0, &extent), TOLVANE_END);
}

}  // namespace
}  // namespace tol
