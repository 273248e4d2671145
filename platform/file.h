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

// Opens a file as the C library would for "rb", "wb", "w" and "w+b". A
// directory is never opened as a file. Returns an invalid descriptor on
// failure. The mode decides only the open flags: translation for "w" is the
// business of the out_stream that writes to it.
unique_fd open_file(const char* name, const char* mode);

// Writes to a descriptor. A failed write throws fatal_error naming the file,
// unless the sink was made to remember failures (standard output).
class fd_sink final : public byte_sink {
public:
    enum class on_failure { throw_error, remember };

    fd_sink(int fd, std::string name, on_failure mode = on_failure::throw_error)
        : fd_(fd), name_(std::move(name)), mode_(mode) {}
    void write(const unsigned char* data, std::size_t size) override;
    bool failed() const { return failed_; }
    const std::string& name() const { return name_; }

private:
    int fd_;
    std::string name_;
    on_failure mode_;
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
