/*
 * Owns descriptors and moves bytes through them, so that callers see neither short transfers nor
 * interrupted calls. The sink and the source borrow their descriptor and never close it; unique_fd
 * closes the one it holds.
 */
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tol {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void unique_fd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Ownership is given up before the close, so a failed close is not repeated by the destructor on a
// number that may be in use again. Holding nothing counts as success.
bool unique_fd::close() {
    if (fd_ < 0) return true;
    const int fd = release();
    return ::close(fd) == 0;
}

unique_fd open_file(const char* name, const char* mode) {
    if (std::string_view(mode) != "rb") return unique_fd();
    unique_fd fd(::open(name, O_RDONLY | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st;
    // A read-only open succeeds on a directory, so the type is checked afterwards; returning
    // closes the descriptor.
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return unique_fd();
    return fd;
}

void fd_sink::write(const unsigned char* data, std::size_t size) {
    if (failed_) return;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop might never end.
        if (n <= 0) {
            failed_ = true;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t fd_source::read(unsigned char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd_, buffer + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

}  // namespace tol
