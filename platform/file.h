#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_stream.h"

namespace tol {

// Owns one open file descriptor.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() noexcept;
    // Closes the descriptor and reports whether the close succeeded.
    bool close();

private:
    int fd_ = -1;
};

// Opens an existing file by name for reading, as the C library would for
// "rb", the only mode the programs open a name with: member files are
// created by create_member_file, never opened by name. A directory is never
// opened as a file. Returns an invalid descriptor on failure.
unique_fd open_file(const char* name, const char* mode);

// Writes to a standard stream's descriptor. A failed write does not stop
// the run: the sink remembers it, and later writes are dropped.
class fd_sink final : public byte_sink {
public:
    explicit fd_sink(int fd) : fd_(fd) {}
    void write(const unsigned char* data, std::size_t size) override;
    bool failed() const { return failed_; }

private:
    int fd_;
    bool failed_ = false;
};

// Unbuffered reads from a descriptor; a failing read counts as the end.
class fd_source final : public byte_source {
public:
    explicit fd_source(int fd) : fd_(fd) {}
    std::size_t read(unsigned char* buffer, std::size_t size) override;

private:
    int fd_;
};

}  // namespace tol
