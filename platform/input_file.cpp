/*
 * Supplies the refill and reposition callbacks that let input_stream run over a descriptor. The
 * descriptor's offset is kept equal to the window's end position, so each refill continues where
 * the last one stopped, and a reposition moves the offset and empties the window together.
 */
#include "platform/input_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tol {
namespace {

// One read(2), repeated only when a signal interrupts it; -1 on failure.
ssize_t read_once(int fd, unsigned char* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

// The window points into the buffer, which moves with it; the stream moved
// from keeps the other one.
input_file::input_file(input_file&& other) noexcept
    : input_stream(std::move(other)),
      fd_(std::move(other.fd_)),
      positionable_(other.positionable_),
      buffer_(std::move(other.buffer_)) {}

input_file& input_file::operator=(input_file&& other) noexcept {
    if (this != &other) {
        input_stream::operator=(std::move(other));
        fd_ = std::move(other.fd_);
        positionable_ = other.positionable_;
        // A swap leaves both streams with a buffer. The heap blocks stay put, so the window
        // pointers taken over by the base assignment remain valid.
        buffer_.swap(other.buffer_);
    }
    return *this;
}

std::optional<std::int64_t> input_file::regular_size() const {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool input_file::refill(input_stream& self) {
    auto& in = static_cast<input_file&>(self);
    const std::int64_t position = in.window_end_position();
    const ssize_t n = read_once(in.fd_.get(), in.buffer_.get(), buffer_size);
    if (n <= 0) {
        in.clear_window(position);
        return false;
    }
    // A window ending at 32768 followed by a read of 1000 bytes gives one ending at 33768. A short
    // read is a normal window, not the end.
    in.set_window(in.buffer_.get(), static_cast<std::size_t>(n), position + n);
    return true;
}

bool input_file::reposition(input_stream& self, std::int64_t position) {
    auto& in = static_cast<input_file&>(self);
    if (!in.positionable_) return false;
    if (::lseek(in.fd_.get(), static_cast<off_t>(position), SEEK_SET) < 0) {
        // ESPIPE marks a pipe: the flag saves later attempts, and false makes seek() read forward
        // instead. Other errors throw here.
        if (errno != ESPIPE) in.fail(errno);
        in.positionable_ = false;
        return false;
    }
    in.clear_window(position);
    return true;
}

}  // namespace tol
