// A full disk, without privileges: the built tolex runs under a file-size
// limit, so that a write to a destination or a temporary file fails as on a
// full disk. Each failure is reported with the name of the file and exit
// code 1; what was written up to the limit stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/fixtures.h"
#include "tests/support/archive_writer.h"
#include "tests/support/lzw_encoder.h"

namespace tol::test {
namespace {

namespace w = writer;
using names = std::vector<std::string>;

constexpr std::uintmax_t limit = 10000;

w::bytes noise(std::size_t count) { return test::noise(count, 99); }


class full_disk : public ::testing::Test {
protected:
    // Standard output on /dev/null: the banner is not echoed, so standard
    // error holds the message alone.
    program_result run_limited(const w::archive& archive, std::vector<std::string> options = {},
                               std::uintmax_t size_limit = limit) {
        write_file(dir_ / "arc.tol", w::build(archive));
        std::vector<std::string> args = {std::to_string(size_limit), TOLEX_PATH};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("arc.tol");
        run_options how;
        how.cwd = dir_.path();
        how.stdout_to_null = true;
        return run_program(WITH_FILE_SIZE_LIMIT_PATH, args, how);
    }
    names left_over() const {
        names out = dir_.entries();
        out.erase(std::remove(out.begin(), out.end(), "arc.tol"), out.end());
        return out;
    }
    // What a destination that filled up leaves: the file with the bytes
    // that fitted, and the temporary file with the whole member data.
    void expect_partial_destination_and_whole_temporary(const std::string& name, const std::string& written,
                                                        const w::member& m) const {
        names left = left_over();
        ASSERT_EQ(left.size(), 2u);
        const auto destination = std::find(left.begin(), left.end(), name);
        ASSERT_NE(destination, left.end());
        left.erase(destination);
        EXPECT_EQ(read_file(dir_ / name), written);
        ASSERT_TRUE(temp_name(left[0])) << left[0];
        EXPECT_EQ(read_file(dir_ / left[0]), std::string(m.data.begin(), m.data.end()));
    }
    static bool temp_name(const std::string& name) {
        return name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    }

    scratch_dir dir_;
};

// A stored member larger than the limit: its destination fills up.
TEST_F(full_disk, StoredMemberDestination) {
    for (const bool text_mode : {false, true}) {
        SCOPED_TRACE(text_mode);
        const program_result r = run_limited(archive_of({w::stored_file("big.bin", noise(100000))}),
                                             text_mode ? std::vector<std::string>{"-u"} : std::vector<std::string>{});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Cannot write file big.bin: File too large\n");
        EXPECT_EQ(left_over(), names{"big.bin"});
        EXPECT_EQ(std::filesystem::file_size(dir_ / "big.bin"), limit);
        std::filesystem::remove(dir_ / "big.bin");
    }
}

// A compressed member whose compressed data alone passes the limit: the
// temporary file fails first, and the destination is never created.
TEST_F(full_disk, CompressedMemberTemporaryFile) {
    const w::member m = w::compressed_file("packed.bin", noise(100000));
    ASSERT_GT(m.data.size(), limit);
    const program_result r = run_limited(archive_of({m}));
    EXPECT_EQ(r.exit_code, 1);
    const names left = left_over();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(temp_name(left[0])) << left[0];
    EXPECT_EQ(r.err, "Cannot write temporary file " + left[0] + " for packed.bin: File too large\n");
    EXPECT_EQ(std::filesystem::file_size(dir_ / left[0]), limit);
}

// A compressed member whose code stream fits but whose contents do not: the
// temporary file is written whole, and the destination fails while the
// stream is expanded into it.
TEST_F(full_disk, CompressedMemberDestinationAfterTheTemporaryFile) {
    const w::member m = w::compressed_file("expanded.bin", w::bytes(2000000, 'z'));
    ASSERT_LT(m.data.size(), limit);
    const program_result r = run_limited(archive_of({m}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot write file expanded.bin: File too large\n");
    expect_partial_destination_and_whole_temporary("expanded.bin", std::string(limit, 'z'), m);
}

// The same with a code stream longer than any staging buffer, which need not
// be written before it is expanded: it still ends up whole in the temporary
// file, as if it had been.
TEST_F(full_disk, LongCompressedMemberDestinationAfterTheTemporaryFile) {
    const w::bytes text = random_letters(200000, 7);
    const w::member m = w::compressed_file("long.txt", text);
    constexpr std::uintmax_t larger_limit = 150000;
    ASSERT_GT(m.data.size(), 65536u);
    ASSERT_LT(m.data.size(), larger_limit);
    const program_result r = run_limited(archive_of({m}), {}, larger_limit);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot write file long.txt: File too large\n");
    expect_partial_destination_and_whole_temporary("long.txt", std::string(text.begin(), text.begin() + larger_limit), m);
}

// The inner archive of a concatenated archive is a file like any other.
TEST_F(full_disk, InnerArchiveFile) {
    const w::bytes inner = w::build(archive_of({w::stored_file("inside", noise(50000))}));
    const program_result r = run_limited(w::concatenated(inner, false));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot write file Tolvane.cat: File too large\n");
    EXPECT_EQ(left_over(), names{"Tolvane.cat"});
}

// Below the limit everything goes through: the limit itself is what fails
// the runs above.
TEST_F(full_disk, FilesUnderTheLimitAreWritten) {
    const w::bytes small = noise(limit);
    const program_result r = run_limited(archive_of({w::stored_file("fits.bin", small),
                                                                w::compressed_file("fits2.bin", w::bytes(limit, 'q'))}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(left_over(), (names{"fits.bin", "fits2.bin"}));
    EXPECT_EQ(read_file(dir_ / "fits.bin"), std::string(small.begin(), small.end()));
}

}  // namespace
}  // namespace tol::test
