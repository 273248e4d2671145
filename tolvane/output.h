#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// Standard output as the command writes it: bytes unchanged, buffered, and a
// failed write remembered (the run ends with exit code 1) instead of ending
// the run at once, so every member is still extracted.
class output {
public:
    explicit output(int fd) : fd_(fd) {}
    output(const output&) = delete;
    output& operator=(const output&) = delete;
    ~output() { flush(); }

    void write(const void* data, std::size_t size);
    void write(std::string_view text) { write(text.data(), text.size()); }
    void flush();
    bool failed() const { return failed_; }
    int fd() const { return fd_; }

private:
    void put(const char* data, std::size_t size);

    int fd_;
    bool failed_ = false;
    std::string buffer_;
};

// Messages on standard error, each in one write, beginning with "tolvane: ".
// Member names in them go through shown().
void say(std::string_view message);

// A name as the terminal gets it: control bytes as '^' and the byte XOR 0x40
// (as `cat -v` shows them), so a name cannot move the cursor or rewrite the
// screen.
std::string shown(std::string_view name);

// Writes all of it to a descriptor, retrying after a signal; false on failure.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace tolvane
