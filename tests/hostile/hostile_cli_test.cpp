// Hostile archives through the built programs, where what reaches standard
// error passes through the program's own main.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

namespace tol::test {
namespace {

namespace w = writer;
using namespace std::string_literals;

// An entry code of 0 is printed as a zero byte, followed by the message's
// line feed (the message used to stop at the zero byte).
TEST(hostile_cli, InvalidEntryCodeZeroReachesStandardErrorWhole) {
    scratch_dir dir;
    w::archive archive;
    archive.members = {w::member{"zero", 0x00, 0, w::to_bytes("data"), std::nullopt, true}};
    write_file(dir / "arc.tol", w::build(archive));
    run_options how;
    how.cwd = dir.path();
    how.stdout_to_null = true;
    const program_result r = run_program(TOLEX_PATH, {"arc.tol"}, how);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Invalid file code \0\n"s);
}

}  // namespace
}  // namespace tol::test
