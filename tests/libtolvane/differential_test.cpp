// The reader against the plain reference expander: the streams of the
// expander's differential tests, well-formed, random, damaged and hostile,
// packed as the members of one archive (so the string table carries from
// one to the next) and read through the C interface, give the reference's
// bytes and its failure, member by member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libtolvane/tolvane.h"
#include "tests/expand/differential.h"
#include "tests/libtolvane/api_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/text_mode.h"
#include "tests/support/archive_writer.h"

namespace tol::test::differential {
namespace {

std::string words_of(const std::string& message) {
    return message.ends_with('\n') ? message.substr(0, message.size() - 1) : message;
}

TEST(ReaderDifferential, ArchivesOfGeneratedStreamsMatchTheReference) {
    stream_generator generate(20261219);
    std::size_t failures_seen = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        std::vector<writer::member> members;
        const std::size_t count = 1 + generate.random().below(12);
        for (std::size_t i = 0; i < count; ++i) {
            writer::member m;
            m.name = "M" + std::to_string(i);
            m.code = generate.random().below(4) == 0 ? 'D' : 'L';
            m.data = generate.any();
            members.push_back(std::move(m));
        }
        const bool text = round % 3 == 1;
        const writer::bytes archive = writer::build(archive_of(members));
        const read_archive got = read_memory(archive, {.text = text, .chunk = 1 + generate.random().below(100000)});
        ASSERT_EQ(got.end_status, TOLVANE_END) << got.end_error;
        ASSERT_EQ(got.members.size(), count);

        reference::string_table table;
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const reference::expansion want = reference::expand(members[i].data, table);
            const std::string bytes(want.output.begin(), want.output.end());
            const bool as_text = text && members[i].code == 'L';
            EXPECT_TRUE(got.members[i].bytes == (as_text ? crlf(bytes) : bytes))
                << got.members[i].bytes.size() << " bytes, reference " << bytes.size();
            if (want.failure.empty()) {
                EXPECT_EQ(got.members[i].status, TOLVANE_OK) << got.members[i].error;
            } else {
                ++failures_seen;
                EXPECT_EQ(got.members[i].status, TOLVANE_BAD_DATA);
                EXPECT_EQ(got.members[i].error, words_of(want.failure));
            }
        }
    }
    // The mix must have reached the failures as well as the clean ends.
    EXPECT_GT(failures_seen, 20u);
}

}  // namespace
}  // namespace tol::test::differential
