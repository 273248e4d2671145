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
    explicit fatal_error(std::string message) : std::runtime_error(std::move(message)) {}
    const char* message() const noexcept { return what(); }
};

}  // namespace tol
