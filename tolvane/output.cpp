#include "tolvane/output.h"

#include <cerrno>
#include <unistd.h>

#include "tolvane/charset.h"

namespace tolvane {

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {
constexpr std::size_t buffer_size = 64 * 1024;
}

void output::put(const char* data, std::size_t size) {
    // After a failure nothing more is written: the end of the run reports it.
    if (!failed_ && !write_all(fd_, data, size)) failed_ = true;
}

void output::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    if (buffer_.size() + size <= buffer_size) {
        buffer_.append(p, size);
        return;
    }
    flush();
    if (size >= buffer_size)
        put(p, size);
    else
        buffer_.append(p, size);
}

void output::flush() {
    if (buffer_.empty()) return;
    put(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void say(std::string_view message) {
    // Escaped whole, so that a library's text (an invalid code byte in it)
    // is shown like a name; escaping a shown name again changes nothing.
    std::string line = "tolvane: ";
    line += shown_text(message);
    line += '\n';
    // Lost when standard error is closed or full: there is nowhere else to say it.
    (void)write_all(2, line.data(), line.size());
}

std::string shown(std::string_view name) { return shown_text(name); }

}  // namespace tolvane
