#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/param_name.h"
#include "tests/support/program_runner.h"
#include "tests/support/self_extracting_file.h"
#include "tolsfx/stub_size.h"
#include "tests/support/archive_writer.h"

namespace tol::test {
namespace {

// The stub's command-line cases are kept as data (tests/tolsfx/cases); what
// stays here looks into the built stub itself.

// The archive base is the stub's own size: the record built into the stub
// must hold exactly the size of the file, as the build left it.
TEST(tolsfx_test, StubSizeRecordHoldsTheSizeOfTheBuiltStub) {
    const std::string stub = read_file(TOLSFX_PATH);
    const std::string_view marker(stub_size_marker, sizeof stub_size_marker);
    const std::size_t at = stub.find(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(stub.find(marker, at + 1), std::string::npos) << "the marker must occur once";
    const std::size_t field = at + offsetof(stub_size_record, size);
    ASSERT_LE(field + 4, stub.size());
    std::uint32_t recorded = 0;
    for (int i = 3; i >= 0; --i) recorded = recorded << 8 | static_cast<unsigned char>(stub[field + i]);
    EXPECT_EQ(recorded, stub.size());
}

}  // namespace
}  // namespace tol::test
