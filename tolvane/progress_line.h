#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace tolvane {

// A line on standard error that says how far a long run is, redrawn a few
// times a second; only on a terminal.
class progress_line {
public:
    progress_line(const tol::console& io, bool on) : io_(io), on_(on) {}
    ~progress_line() { clear(); }

    void show(const std::string& name, std::uint64_t bytes);
    void clear();

private:
    const tol::console& io_;
    bool on_;
    bool drawn_ = false;
    std::int64_t start_ms_ = -1, last_ms_ = 0;
};

}  // namespace tolvane
