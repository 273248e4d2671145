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

input_file::input_file(input_file&& other) noexcept
    : input_stream(std::move(other)), fd_(std::move(other.fd_)), positionable_(other.positionable_) {
    take_window(other);
}

input_file& input_file::operator=(input_file&& other) noexcept {
    if (this != &other) {
        input_stream::operator=(std::move(other));
        fd_ = std::move(other.fd_);
        positionable_ = other.positionable_;
        take_window(other);
    }
    return *this;
}

// The window points into the buffer it was read into: it moves with a copy
// of those bytes.
void input_file::take_window(input_file& other) noexcept {
    if (window_size() > 0) std::memcpy(buffer_, other.buffer_, buffer_size);
    rebase_window(buffer_);
}

std::optional<std::int64_t> input_file::regular_size() const {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool input_file::refill(input_stream& self) {
    auto& in = static_cast<input_file&>(self);
    const std::int64_t position = in.window_end_position();
    const ssize_t n = read_once(in.fd_.get(), in.buffer_, buffer_size);
    if (n <= 0) {
        in.clear_window(position);
        return false;
    }
    in.set_window(in.buffer_, static_cast<std::size_t>(n), position + n);
    return true;
}

bool input_file::reposition(input_stream& self, std::int64_t position) {
    auto& in = static_cast<input_file&>(self);
    if (!in.positionable_) return false;
    if (::lseek(in.fd_.get(), static_cast<off_t>(position), SEEK_SET) < 0) {
        if (errno != ESPIPE) in.fail(errno);
        in.positionable_ = false;
        return false;
    }
    in.clear_window(position);
    return true;
}

}  // namespace tol
