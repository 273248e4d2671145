#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "tests/support/capture_sink.h"

// Pieces shared by the fuzz targets: sinks that capture or count, and the
// checks they make.
namespace tol::fuzz {

using test::capture_sink;

// Counts and drops what is written to it, so that a long expansion costs no
// memory.
class counting_sink : public byte_sink {
public:
    void write(const unsigned char*, std::size_t size) override { count += size; }
    std::size_t count = 0;
};

// Aborts with a description; libFuzzer and the replay driver both report an
// abort as a finding.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

// True when a name could place a file outside the current directory, as
// judged independently of the product: a leading separator ('/' or '\'), a
// drive letter and ':', or a ".." component between separators.
bool unsafe_name(std::string_view name);

}  // namespace tol::fuzz

namespace tol::fuzz {

// libFuzzer keeps its corpus directories and artifact prefix as given; a
// target that changes the current directory makes relative ones point into
// its scratch space. Called from LLVMFuzzerInitialize, this makes every
// directory argument absolute and pins artifacts to the starting directory.
void pin_fuzzer_paths(int* argc, char*** argv);

}  // namespace tol::fuzz
