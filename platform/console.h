#pragma once

#include <functional>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/file.h"

namespace tol {

// The standard streams as the engine sees them. Standard output is a
// buffered text stream; standard error takes each message in one unbuffered
// write; standard input supplies the answers to the overwrite prompt.
struct console {
    out_stream& out;
    byte_sink& err;
    byte_source& in;

    void error(std::string_view message) const {
        err.write(reinterpret_cast<const unsigned char*>(message.data()), message.size());
    }
};

// The running process's own descriptors 0, 1 and 2.
class process_console {
public:
    process_console();
    tol::console& get() { return console_; }

    // Runs a program body. A fatal_error becomes its message on standard
    // error and exit code 1; whatever was written to standard output before
    // it still goes out. A failed write to standard output, found at the end,
    // also makes the exit code 1.
    int run(const std::function<int()>& body);

private:
    fd_sink out_sink_;
    fd_sink err_sink_;
    fd_source in_;
    out_stream out_;
    tol::console console_;
};

}  // namespace tol
