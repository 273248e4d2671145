// tolvane_locate and tolvane_locate_io: the same extents in memory and over
// callbacks, read in bounded windows, with the trailer that follows an
// archive inside its extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libtolvane/tolvane.h"
#include "tests/support/archive_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/integrity_trailer.h"
#include "tests/support/program_runner.h"

namespace tol {
namespace {

using writer::bytes;
using writer::to_bytes;

struct source {
    const bytes* data;
    std::size_t at = 0;
    std::size_t largest_read = 0;
};
std::int64_t source_read(void* opaque, void* buffer, size_t size) {
    auto* s = static_cast<source*>(opaque);
    s->largest_read = std::max(s->largest_read, size);
    const std::size_t n = std::min({size, s->data->size() - s->at, std::size_t{3000}});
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

bytes stub_bytes() {
    const std::string stub = test::read_file(TOLSFX_PATH);
    return bytes(stub.begin(), stub.end());
}

struct placed {
    std::int64_t offset;
    std::int64_t end;
    tolvane_format format;
    bool operator==(const placed&) const = default;
};

// Archives among other bytes, each as tolpack writes it (with its trailer).
struct blob {
    bytes data;
    std::vector<placed> archives;
};

blob make_blob() {
    blob b;
    const auto put = [&](const bytes& what) { b.data.insert(b.data.end(), what.begin(), what.end()); };
    const auto noise = [&](std::size_t n) { put(bytes(n, 'n')); };
    const auto archive = [&](const bytes& what, std::int64_t at_from_start, tolvane_format format) {
        const auto start = static_cast<std::int64_t>(b.data.size());
        put(what);
        b.archives.push_back({start + at_from_start, static_cast<std::int64_t>(b.data.size()), format});
    };
    const bytes plain = test::with_trailer(
        writer::build(test::archive_of({writer::stored_file("A", to_bytes("aaa")), writer::compressed_file("B", bytes(3000, 'b'))})),
        {"aaa", std::string(3000, 'b')});
    noise(100);
    // A signature with nothing sound after it is no archive.
    put(to_bytes("Tolvane10\x20\x00\x00\x00P\x01\x02"));
    noise(1000);
    archive(plain, 0, TOLVANE_PLAIN);
    noise(5000);
    const bytes stub = stub_bytes();
    bytes sfx = stub;
    sfx.insert(sfx.end(), plain.begin(), plain.end());
    archive(sfx, static_cast<std::int64_t>(stub.size()), TOLVANE_SELF_EXTRACTING);
    noise(3);
    const bytes inner = writer::build(test::archive_of({writer::stored_file("I", to_bytes("in"))}));
    archive(test::with_trailer(writer::build(writer::concatenated(inner, true)), inner, {"in"}), 0, TOLVANE_CONCATENATED);
    // An archive without a trailer ends where its walk does.
    archive(writer::build(test::archive_of({writer::stored_file("C", to_bytes("c"))})), 0, TOLVANE_PLAIN);
    noise(2 << 20);  // past a window
    archive(plain, 0, TOLVANE_PLAIN);
    noise(10);
    return b;
}

TEST(Locate, MemoryAndCallbacksFindTheSameArchivesTheirTrailersIncluded) {
    const blob b = make_blob();
    std::vector<placed> in_memory, by_io;
    tolvane_extent x;
    for (std::size_t start = 0; tolvane_locate(b.data.data(), b.data.size(), start, &x) == TOLVANE_OK;
         start = static_cast<std::size_t>(x.end))
        in_memory.push_back({x.offset, x.end, x.format});
    EXPECT_EQ(in_memory, b.archives);

    source s{&b.data};
    const tolvane_io io{source_read, source_seek, nullptr};
    for (std::uint64_t start = 0; tolvane_locate_io(&io, &s, start, &x) == TOLVANE_OK; start = static_cast<std::uint64_t>(x.end))
        by_io.push_back({x.offset, x.end, x.format});
    EXPECT_EQ(by_io, b.archives);
    // Read in windows, never whole.
    EXPECT_LE(s.largest_read, std::size_t{1} << 20);

    // Read forward, the first one, from where the source stands.
    source forward{&b.data};
    const tolvane_io forward_io{source_read, nullptr, nullptr};
    ASSERT_EQ(tolvane_locate_io(&forward_io, &forward, 0, &x), TOLVANE_OK);
    EXPECT_EQ((placed{x.offset, x.end, x.format}), b.archives.front());
    EXPECT_LE(forward.largest_read, std::size_t{1} << 20);
}

// An archive inside another's member is found by going on from the
// outer one's offset.
TEST(Locate, ArchivesInsideArchivesAreFoundFromTheNextByte) {
    const bytes inside = writer::build(test::archive_of({writer::stored_file("IN", to_bytes("x"))}));
    const bytes outer = writer::build(test::archive_of({writer::stored_file("OUT", inside)}));
    tolvane_extent x;
    ASSERT_EQ(tolvane_locate(outer.data(), outer.size(), 0, &x), TOLVANE_OK);
    EXPECT_EQ(x.offset, 0);
    ASSERT_EQ(tolvane_locate(outer.data(), outer.size(), 1, &x), TOLVANE_OK);
    EXPECT_EQ(x.offset, static_cast<std::int64_t>(outer.size() - inside.size()));
    EXPECT_EQ(tolvane_locate(outer.data(), outer.size(), static_cast<std::size_t>(x.offset) + 1, &x), TOLVANE_END);
}

// Entry chains that many signatures lead into and that fail far on are
// walked once, and the answer is the one a walk from each gives.
TEST(Locate, WalksThatMeetAFailedChainFailAlike) {
    // Entries of empty stored members whose names end in a signature and
    // three bytes: with the line feed they make an end offset past
    // everything, the code 'N' the kind, so that each name is an archive
    // header whose first entry is the next in the chain; the chain ends in
    // an invalid code.
    bytes data;
    const std::string signature = "Tolvane10";
    for (int i = 0; i < 200; ++i) {
        writer::member m = writer::stored_file(signature + "\xff\xff\xff", {});
        const bytes entry = writer::entry_bytes(m);
        data.insert(data.end(), entry.begin(), entry.end());
    }
    writer::member last = writer::stored_file("END", {});
    last.code = '?';
    const bytes entry = writer::entry_bytes(last);
    data.insert(data.end(), entry.begin(), entry.end());
    data.insert(data.end(), 64, 'z');
    tolvane_extent x;
    EXPECT_EQ(tolvane_locate(data.data(), data.size(), 0, &x), TOLVANE_END);
    // The same chain ended by a member cut off by the end of the data: every
    // signature begins an archive.
    data.resize(data.size() - 64 - entry.size());
    writer::member cut = writer::stored_file("CUT", bytes(10, 'c'));
    cut.stored_length = 1000;
    const bytes cut_entry = writer::entry_bytes(cut);
    data.insert(data.end(), cut_entry.begin(), cut_entry.end());
    std::size_t found = 0;
    for (std::size_t start = 0; tolvane_locate(data.data(), data.size(), start, &x) == TOLVANE_OK;
         start = static_cast<std::size_t>(x.offset) + 1)
        ++found;
    EXPECT_EQ(found, 200u);
}

}  // namespace
}  // namespace tol
