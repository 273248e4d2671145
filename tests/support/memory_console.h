#pragma once

#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/console.h"
#include "tests/support/capture_sink.h"

// The engine's console over memory: standard output and standard error are
// captured, standard input is a fixed string of answers.
namespace tol::test {

class memory_console {
public:
    // Standard output is a text stream, as the process's own is, unless
    // `text_stdout` is false.
    explicit memory_console(std::string answers = "", bool text_stdout = true)
        : input_(std::move(answers)),
          in_({reinterpret_cast<const unsigned char*>(input_.data()), input_.size()}),
          out_(out_sink_, text_stdout),
          io_{out_, err_sink_, in_} {}
    memory_console(const memory_console&) = delete;
    memory_console& operator=(const memory_console&) = delete;

    const console& io() const { return io_; }
    // Everything written to standard output so far.
    const std::string& out() {
        out_.flush();
        return out_sink_.text;
    }
    const std::string& err() const { return err_sink_.text; }

private:
    std::string input_;
    memory_source in_;
    capture_sink out_sink_;
    capture_sink err_sink_;
    out_stream out_;
    console io_;
};

}  // namespace tol::test
