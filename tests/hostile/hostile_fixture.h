#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/in_process.h"
#include "tests/support/program_runner.h"
#include "tests/support/archive_writer.h"

// Runs tolex and tolist in-process inside a scratch directory, over archives
// that the writer builds, and captures what they print.
namespace tol::test {

// The extractor's start-up banner as it appears on standard output.
std::string banner_on_stdout();

class hostile_fixture : public ::testing::Test {
protected:
    // The programs run in `work`, a directory one level down in the scratch
    // directory, so that a name that climbs out by one ".." lands where the
    // test can see it.
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path work() const { return scratch_ / "work"; }
    // Writes the archive as "arc.tol" in the working directory.
    void put_archive(const writer::archive& archive) const;
    void put_archive_bytes(const writer::bytes& bytes) const;

    outcome tolex(std::vector<std::string> args, const std::string& answers = "") const;
    outcome tolist(std::vector<std::string> args) const;

    // The names in the working directory, sorted, without "arc.tol".
    std::vector<std::string> extracted() const;
    // The names in the working directory that look like temporary files.
    std::vector<std::string> temp_files() const;

    scratch_dir scratch_;

private:
    std::filesystem::path previous_;
};

}  // namespace tol::test
