#pragma once

#include <exception>
#include <string>

namespace tol {

// A condition that ends the run. It carries the exact text that the program's
// main writes to standard error before it exits with code 1. Nothing between
// the place that throws and main deletes or tidies files on the way: a partly
// written file or a temporary file stays where it is.
//
// It holds its text once, in its own string: std::runtime_error would keep a
// second copy, and its members are library imports that every program,
// the self-extracting stub among them, would carry.
class fatal_error : public std::exception {
public:
    explicit fatal_error(std::string message) : message_(std::move(message)) {}
    // The whole text, which can hold a zero byte ("Invalid file code %c\n"
    // with an entry code of 0), so callers take it from here, not what().
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace tol
