#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/program_runner.h"

// scripts/check-abi.sh on the built libtolvane.so.1: against the baseline
// checked in it passes, and against baselines that tell of another ABI it
// fails, so that the check in the test run is known to bite.
namespace tol::test {
namespace {

namespace fs = std::filesystem;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

// The size-in-bits attribute of the structure `name` in an ABI file, set to `bits`.
std::string with_structure_size(std::string abi, const std::string& name, const std::string& bits) {
    const std::size_t declaration = abi.find("<class-decl name='" + name + "'");
    if (declaration == std::string::npos) {
        ADD_FAILURE() << name << " is not in the baseline";
        return abi;
    }
    const std::size_t size = abi.find("size-in-bits='", declaration) + 14;
    const std::size_t end = abi.find('\'', size);
    return abi.replace(size, end - size, bits);
}

// An ABI file without the function `name`: its symbol and its declaration.
std::string without_function(std::string abi, const std::string& name) {
    const std::size_t symbol = abi.find("<elf-symbol name='" + name + "'");
    const std::size_t declaration = abi.find("<function-decl name='" + name + "'");
    if (symbol == std::string::npos || declaration == std::string::npos) {
        ADD_FAILURE() << name << " is not in the baseline";
        return abi;
    }
    const std::string closing = "</function-decl>";
    abi.erase(declaration, abi.find(closing, declaration) + closing.size() - declaration);
    abi.erase(symbol, abi.find("/>", symbol) + 2 - symbol);
    return abi;
}

TEST(abi, CheckPassesTheBaselineAndFailsEveryOtherAbi) {
    const fs::path source = TOL_SOURCE_DIR;
    const std::string baseline = read_file(source / "packaging" / "abi" / "libtolvane.so.1.abi");
    struct abi_case {
        const char* label;
        std::string abi;
        int exit_code;
    };
    const abi_case cases[] = {
        {"the baseline", baseline, 0},
        // the library would have lost a function that programs call
        {"a function the library lacks", replaced(baseline, "'tolvane_crc32'", "'tolvane_crc32_v0'"), 1},
        // programs built against it would pass a structure of another size
        {"an entry of another size", with_structure_size(baseline, "tolvane_entry", "512"), 1},
        // the library has a function more than the baseline: an addition
        {"a function fewer", without_function(baseline, "tolvane_member_position"), 0},
    };
    scratch_dir scratch;
    for (const abi_case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path abi = scratch / "baseline.abi";
        write_file(abi, c.abi);
        const program_result r =
            run_program("/bin/bash", {(source / "scripts" / "check-abi.sh").string(), TOL_LIBRARY_FILE, abi.string()});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    }
}

}  // namespace
}  // namespace tol::test
