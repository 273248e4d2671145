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

// A buffered, seekable reader over a descriptor: the archive stream. Positions
// are absolute file offsets. Seeking past the end of the file is allowed, as
// with the C library; the next read then finds the end.
class input_file final : public byte_source {
public:
    static constexpr std::size_t buffer_size = 4096;

    explicit input_file(unique_fd fd) : fd_(std::move(fd)) {}

    std::size_t read(unsigned char* buffer, std::size_t size) override;
    // The next byte, or -1 at the end of the data.
    int get() {
        if (next_ < filled_) return buffer_[next_++];
        return refill() ? buffer_[next_++] : -1;
    }
    std::int64_t tell() const { return end_position_ - static_cast<std::int64_t>(filled_ - next_); }
    bool seek(std::int64_t position);
    bool skip(std::int64_t count) { return seek(tell() + count); }
    int fd() const { return fd_.get(); }
    void close() { fd_.reset(); }

private:
    bool refill();

    unique_fd fd_;
    std::int64_t end_position_ = 0;  // file offset just past the buffered bytes
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    unsigned char buffer_[buffer_size];
};

}  // namespace tol
