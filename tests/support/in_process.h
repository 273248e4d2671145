#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/console.h"
#include "tests/support/capture_sink.h"

// Runs a program body in-process through the programs' own entry point, over
// memory: the answers as standard input, both outputs captured.
namespace tol::test {

struct outcome {
    int exit_code = -1;
    std::string out;  // as the process would write it: CR LF line ends
    std::string err;

    bool operator==(const outcome&) const = default;
};

// Shows an outcome in a test's failure message with its bytes escaped
// (defined in the test support library).
void PrintTo(const outcome& o, std::ostream* os);

struct in_process_options {
    std::string_view answers;      // standard input
    bool failing_output = false;   // every write to standard output fails
};

inline outcome run_in_process(const std::function<int(const console&)>& body, const in_process_options& options = {}) {
    capture_sink out_sink(options.failing_output);
    capture_sink err_sink;
    memory_source in({reinterpret_cast<const unsigned char*>(options.answers.data()), options.answers.size()});
    outcome result;
    {
        // Standard output's buffer is too large for a comfortable stack frame.
        const auto program = std::make_unique<program_console<capture_sink>>(out_sink, err_sink, in);
        result.exit_code = program->run(body);
    }
    result.out = std::move(out_sink.text);
    result.err = std::move(err_sink.text);
    return result;
}

}  // namespace tol::test
