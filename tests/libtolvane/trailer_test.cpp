// The integrity trailer as the reader finds and checks it, the archive's
// end, and the other behaviour of libtolvane 1.1 that a reader relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libtolvane/tolvane.h"
#include "tests/libtolvane/api_support.h"
#include "tests/support/archive_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/integrity_trailer.h"

namespace tol {
namespace {

using test::random_letters;
using test::read_archive;
using writer::bytes;
using writer::to_bytes;

const std::string one = "one\n";
const std::string two(5000, 'w');
const std::string three = "three";

// Three members as tolpack packs them, with their contents.
writer::archive three_members() {
    return test::archive_of({writer::stored_file("ONE", to_bytes(one), 10), writer::compressed_file("TWO", to_bytes(two), 20),
                             writer::stored_display("THREE", to_bytes(three), 30)});
}
const std::vector<std::string> contents = {one, two, three};

bytes joined(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The bytes as callbacks, with seek or read forward only, that may fail
// from a given call on.
struct source {
    const bytes* data;
    std::size_t at = 0;
    int calls = 0;
    int fail_from = 0;  // 0: never
};
std::int64_t source_read(void* opaque, void* buffer, size_t size) {
    auto* s = static_cast<source*>(opaque);
    if (s->fail_from != 0 && ++s->calls >= s->fail_from) return -1;
    const std::size_t n = std::min({size, s->data->size() - s->at, std::size_t{4096}});
    std::memcpy(buffer, s->data->data() + s->at, n);
    s->at += n;
    return static_cast<std::int64_t>(n);
}
std::int64_t source_seek(void* opaque, std::int64_t offset) {
    auto* s = static_cast<source*>(opaque);
    if (offset < 0) return -1;
    s->at = std::min(static_cast<std::size_t>(offset), s->data->size());
    return offset;
}
std::int64_t source_size(void* opaque) { return static_cast<std::int64_t>(static_cast<source*>(opaque)->data->size()); }

struct trailer_case {
    const char* label;
    bytes file;
    std::int64_t offset;                // TOLVANE_DETECT or where the archive is read
    tolvane_trailer kind;
    tolvane_status trailer_status;      // what tolvane_get_trailer gives
    std::vector<tolvane_status> reads;  // each member's, verified
    tolvane_status end;                 // the last tolvane_next, verified
    std::int64_t archive_end;           // -1: the file's size
};

std::vector<trailer_case> trailer_cases() {
    const bytes archive = writer::build(three_members());
    const bytes full = test::with_trailer(archive, contents);
    const bytes old = joined(archive, test::contents_trailer(contents));
    const auto size = [](const bytes& b) { return static_cast<std::int64_t>(b.size()); };
    const std::vector<tolvane_status> all_ok = {TOLVANE_OK, TOLVANE_OK, TOLVANE_OK};
    std::vector<trailer_case> cases;
    cases.push_back({"the full trailer", full, TOLVANE_DETECT, TOLVANE_TRAILER_FULL, TOLVANE_OK, all_ok, TOLVANE_END, -1});
    cases.push_back({"the old trailer", old, TOLVANE_DETECT, TOLVANE_TRAILER_CONTENTS, TOLVANE_OK, all_ok, TOLVANE_END, -1});
    cases.push_back({"no trailer", archive, TOLVANE_DETECT, TOLVANE_TRAILER_NONE, TOLVANE_OK, all_ok, TOLVANE_END, -1});

    // A byte of the first member's contents, after the archive header and
    // ONE's entry header.
    bytes flipped = full;
    const std::size_t one_data = 14 + 8 + 3 + 2;
    flipped[one_data] ^= 0x20;
    cases.push_back({"a changed byte of contents", flipped, TOLVANE_DETECT, TOLVANE_TRAILER_FULL, TOLVANE_OK,
                     {TOLVANE_CHECKSUM, TOLVANE_OK, TOLVANE_OK}, TOLVANE_END, -1});

    // A byte of a name: the full trailer covers it, the old one does not.
    bytes renamed = full;
    renamed[14 + 8] = 'X';
    cases.push_back({"a changed name", renamed, TOLVANE_DETECT, TOLVANE_TRAILER_FULL, TOLVANE_OK,
                     {TOLVANE_CHECKSUM, TOLVANE_OK, TOLVANE_OK}, TOLVANE_END, -1});
    bytes renamed_old = old;
    renamed_old[14 + 8] = 'X';
    cases.push_back({"a changed name, old trailer", renamed_old, TOLVANE_DETECT, TOLVANE_TRAILER_CONTENTS, TOLVANE_OK,
                     all_ok, TOLVANE_END, -1});
    // A time stamp.
    bytes restamped = full;
    restamped[14] ^= 1;
    cases.push_back({"a changed time stamp", restamped, TOLVANE_DETECT, TOLVANE_TRAILER_FULL, TOLVANE_OK,
                     {TOLVANE_CHECKSUM, TOLVANE_OK, TOLVANE_OK}, TOLVANE_END, -1});

    // The end offset cut so that the last member drops: the full trailer
    // records the length, which places it at this archive's base.
    const std::size_t third = archive.size() - (8 + 5 + 2 + three.size());
    bytes shortened = full;
    for (int i = 0; i < 4; ++i) shortened[9 + i] = static_cast<unsigned char>(third >> (8 * i));
    cases.push_back({"an end offset that drops the last member", shortened, TOLVANE_DETECT, TOLVANE_TRAILER_FULL,
                     TOLVANE_DAMAGED, {TOLVANE_OK, TOLVANE_OK}, TOLVANE_DAMAGED, -1});
    bytes shortened_old = old;
    for (int i = 0; i < 4; ++i) shortened_old[9 + i] = static_cast<unsigned char>(third >> (8 * i));
    cases.push_back({"the same with the old trailer", shortened_old, TOLVANE_DETECT, TOLVANE_TRAILER_NONE, TOLVANE_OK,
                     {TOLVANE_OK, TOLVANE_OK}, TOLVANE_END, static_cast<std::int64_t>(third)});

    // A trailer at the reading limit for other entries than the walk finds.
    const bytes for_two = joined(archive, test::integrity_trailer({one, two}, {"a", "b"}, static_cast<std::uint32_t>(archive.size())));
    cases.push_back({"a trailer of another count at the limit", for_two, TOLVANE_DETECT, TOLVANE_TRAILER_FULL,
                     TOLVANE_DAMAGED, all_ok, TOLVANE_DAMAGED, -1});

    // Two archives in one file: each has its own trailer, or none; the
    // other's is never taken.
    writer::archive other = test::archive_of({writer::stored_file("B", to_bytes("bee"), 40)});
    const bytes other_full = test::with_trailer(writer::build(other), {"bee"});
    cases.push_back({"cat a.tol b.tol, a without a trailer", joined(archive, other_full), TOLVANE_DETECT,
                     TOLVANE_TRAILER_NONE, TOLVANE_OK, all_ok, TOLVANE_END, size(archive)});
    cases.push_back({"cat a.tol b.tol, both with", joined(full, other_full), TOLVANE_DETECT, TOLVANE_TRAILER_FULL,
                     TOLVANE_OK, all_ok, TOLVANE_END, size(full)});
    cases.push_back({"b.tol read at its offset", joined(archive, other_full), size(archive), TOLVANE_TRAILER_FULL,
                     TOLVANE_OK, {TOLVANE_OK}, TOLVANE_END, -1});
    cases.push_back({"a.tol at an offset, b.tol's trailer after it", joined(joined(to_bytes("junk"), archive), other_full),
                     4, TOLVANE_TRAILER_NONE, TOLVANE_OK, all_ok, TOLVANE_END, 4 + size(archive)});
    return cases;
}

TEST(Trailer, TheRuleTakesThisArchivesTrailerAndNoOther) {
    for (const trailer_case& c : trailer_cases()) {
        SCOPED_TRACE(c.label);
        tolvane_reader* reader = nullptr;
        ASSERT_EQ(tolvane_open_memory_at(&reader, c.file.data(), c.file.size(), c.offset), TOLVANE_OK);
        tolvane_trailer kind = TOLVANE_TRAILER_NONE;
        EXPECT_EQ(tolvane_get_trailer(reader, &kind), c.trailer_status);
        EXPECT_EQ(kind, c.kind);
        if (c.trailer_status == TOLVANE_DAMAGED) {
            EXPECT_EQ(std::string(tolvane_error(reader)).rfind("the integrity trailer does not fit the archive: ", 0), 0u)
                << tolvane_error(reader);
        }
        tolvane_archive_info info;
        ASSERT_EQ(tolvane_get_info(reader, &info), TOLVANE_OK);
        EXPECT_EQ(info.has_checksums, c.trailer_status == TOLVANE_OK && c.kind != TOLVANE_TRAILER_NONE ? 1 : 0);
        std::uint64_t end = 0;
        ASSERT_EQ(tolvane_get_archive_end(reader, &end), TOLVANE_OK);
        EXPECT_EQ(end, static_cast<std::uint64_t>(c.archive_end < 0 ? static_cast<std::int64_t>(c.file.size()) : c.archive_end));
        const read_archive got = test::walk_reader(reader, TOLVANE_OK, {.verify = true});
        ASSERT_EQ(got.members.size(), c.reads.size());
        for (std::size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(got.members[i].status, c.reads[i]) << i << got.members[i].error;
        EXPECT_EQ(got.end_status, c.end) << got.end_error;
    }
}

// Read forward, the trailer comes after the last entry: a member delivered
// before it that differs is reported then, by its index.
TEST(Trailer, AForwardSourceChecksTheTrailerAfterTheLastEntry) {
    const bytes full = test::with_trailer(writer::build(three_members()), contents);
    bytes changed = full;
    changed[14 + 8 + 3 + 2] ^= 0x20;  // ONE's contents
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        const bytes& file = damaged ? changed : full;
        source s{&file};
        const tolvane_io io{source_read, nullptr, nullptr};
        tolvane_reader* reader = nullptr;
        ASSERT_EQ(tolvane_open_io(&reader, &io, &s), TOLVANE_OK);
        tolvane_trailer kind;
        std::uint64_t end = 0;
        EXPECT_EQ(tolvane_get_trailer(reader, &kind), TOLVANE_MISUSE);
        EXPECT_EQ(tolvane_get_archive_end(reader, &end), TOLVANE_MISUSE);
        tolvane_set_verify(reader, 1);
        tolvane_entry entry;
        char buffer[8192];
        std::size_t got;
        int members = 0;
        tolvane_status status;
        while ((status = tolvane_next(reader, &entry)) == TOLVANE_OK) {
            ++members;
            while (tolvane_read(reader, buffer, sizeof buffer, &got) == TOLVANE_OK && got > 0) {
            }
        }
        EXPECT_EQ(members, 3);
        std::uint64_t index = 99;
        if (damaged) {
            EXPECT_EQ(status, TOLVANE_CHECKSUM);
            EXPECT_NE(std::string(tolvane_error(reader)).find("ONE"), std::string::npos) << tolvane_error(reader);
            EXPECT_EQ(tolvane_get_late_mismatch(reader, 0, &index), TOLVANE_OK);
            EXPECT_EQ(index, 0u);
            EXPECT_EQ(tolvane_get_late_mismatch(reader, 1, &index), TOLVANE_END);
        } else {
            EXPECT_EQ(status, TOLVANE_END) << tolvane_error(reader);
            EXPECT_EQ(tolvane_get_late_mismatch(reader, 0, &index), TOLVANE_END);
        }
        EXPECT_EQ(tolvane_get_trailer(reader, &kind), TOLVANE_OK);
        EXPECT_EQ(kind, TOLVANE_TRAILER_FULL);
        ASSERT_EQ(tolvane_get_archive_end(reader, &end), TOLVANE_OK);
        EXPECT_EQ(end, file.size());
        tolvane_close(reader);
    }
}

// Whichever read fails, the search for the trailer included, the caller
// hears TOLVANE_IO: never a walk that ends as if whole, unverified.
TEST(Trailer, AFailedReadAnywhereIsAnIoError) {
    const bytes file = test::with_trailer(writer::build(three_members()), contents);
    for (const bool seekable : {true, false}) {
        for (int fail_from = 1; fail_from <= 8; ++fail_from) {
            SCOPED_TRACE(std::to_string(seekable) + " " + std::to_string(fail_from));
            source s{&file, 0, 0, fail_from};
            const tolvane_io io{source_read, seekable ? source_seek : nullptr, seekable ? source_size : nullptr};
            tolvane_reader* reader = nullptr;
            const tolvane_status opened = tolvane_open_io(&reader, &io, &s);
            const read_archive got = test::walk_reader(reader, opened, {.verify = true});
            bool io_error = opened == TOLVANE_IO || got.end_status == TOLVANE_IO;
            for (const auto& m : got.members) io_error = io_error || m.status == TOLVANE_IO;
            // The source is read in 4 KiB pieces: some failures come after the last byte needed.
            if (s.calls >= fail_from) {
                EXPECT_TRUE(io_error) << got.end_error;
            }
        }
    }
}

TEST(Reader, AnInvalidEntryCodeIsItsOwnKind) {
    writer::member bad = writer::stored_file("ODD", to_bytes("odd"), 1);
    bad.code = 'X';
    const read_archive got = test::read_memory(writer::build(test::archive_of({bad, writer::stored_file("OK", to_bytes("ok"))})));
    ASSERT_EQ(got.members.size(), 2u);
    EXPECT_EQ(got.members[0].kind, TOLVANE_INVALID);
    EXPECT_EQ(got.members[0].status, TOLVANE_DAMAGED);
    EXPECT_EQ(got.members[0].error, "Invalid file code X");
    EXPECT_EQ(got.members[1].kind, TOLVANE_FILE);
    EXPECT_EQ(got.members[1].bytes, "ok");
}

// The inner archive is expanded at the first tolvane_next, under the limits
// set by then; a member limit caps it.
TEST(Reader, TheInnerArchiveIsCappedByTheLimitsSetAfterTheOpen) {
    const bytes inner = writer::build(test::archive_of({writer::stored_file("BIG", bytes(20000, 'b'))}));
    const bytes file = writer::build(writer::concatenated(inner, true));
    for (const std::uint64_t limit : {std::uint64_t{1000}, std::uint64_t{0}}) {
        SCOPED_TRACE(limit);
        tolvane_reader* reader = nullptr;
        ASSERT_EQ(tolvane_open_memory(&reader, file.data(), file.size()), TOLVANE_OK);
        tolvane_set_limits(reader, limit, 0);
        tolvane_entry entry;
        if (limit != 0) {
            EXPECT_EQ(tolvane_next(reader, &entry), TOLVANE_LIMIT);
            EXPECT_EQ(std::string(tolvane_error(reader)), "the inner archive would expand past the limit of 1000 bytes");
        } else {
            EXPECT_EQ(tolvane_next(reader, &entry), TOLVANE_OK);
        }
        tolvane_close(reader);
    }
}

// Without limits, a compressed inner archive is held to the default cap.
TEST(Reader, TheInnerArchiveIsCappedByDefault) {
    const bytes zeros(TOLVANE_DEFAULT_INNER_LIMIT + 1000, 0);
    writer::archive inner = test::archive_of({writer::stored_file("ZERO", zeros)});
    const bytes file = writer::build(writer::concatenated(writer::build(inner), true));
    ASSERT_LT(file.size(), 2u << 20);
    tolvane_reader* reader = nullptr;
    ASSERT_EQ(tolvane_open_memory(&reader, file.data(), file.size()), TOLVANE_OK);
    tolvane_entry entry;
    EXPECT_EQ(tolvane_next(reader, &entry), TOLVANE_LIMIT);
    EXPECT_EQ(std::string(tolvane_error(reader)),
              "the inner archive would expand past the limit of " + std::to_string(TOLVANE_DEFAULT_INNER_LIMIT) + " bytes");
    tolvane_close(reader);
}

// A pipe that holds stub-size records but no archive after them is no
// archive: the records are looked at where the pipe's start is kept, and
// the pipe is never asked to go back.
TEST(Reader, AForwardSourceWithStubRecordsAndNoArchiveIsNotAnArchive) {
    bytes file(100, 'x');
    const auto record = [&](std::uint32_t size) {
        const std::string marker("TOLSFX:STUBSIZE", 16);
        file.insert(file.end(), marker.begin(), marker.end());
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<unsigned char>(size >> (8 * i)));
    };
    record(10u << 20);  // past what is kept of the start
    record(3000);
    file.resize(20000, 'y');
    source s{&file};
    const tolvane_io io{source_read, nullptr, nullptr};
    tolvane_reader* reader = nullptr;
    EXPECT_EQ(tolvane_open_io(&reader, &io, &s), TOLVANE_NOT_ARCHIVE);
    EXPECT_EQ(reader, nullptr);
}

}  // namespace
}  // namespace tol
