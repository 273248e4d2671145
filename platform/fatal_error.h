#pragma once

#include <stdexcept>
#include <string>

namespace tol {

// A condition that ends the run. It carries the exact text that the program's
// main writes to standard error before it exits with code 1. Nothing between
// the place that throws and main deletes or tidies files on the way: a partly
// written file or a temporary file stays where it is.
class fatal_error : public std::runtime_error {
public:
    explicit fatal_error(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
    // The whole text, which can hold a zero byte ("Invalid file code %c\n"
    // with an entry code of 0), so it is not taken from what().
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

}  // namespace tol
