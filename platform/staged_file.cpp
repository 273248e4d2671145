#include "platform/staged_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/message.h"
#include "platform/shown_name.h"
#include "platform/signal_cleanup.h"

namespace tol {
namespace {

// `name` has room for the six characters and the terminating zero.
unique_fd make_named(char* name) {
    std::memcpy(name, "XXXXXX", 7);
    return unique_fd(::mkostemp(name, O_CLOEXEC));
}

// Links an unnamed file into the current directory under a fresh
// six-character name, which mkstemp picks: the empty file it makes gives way
// to the link at once, and a name taken in between means another try.
bool link_unnamed(int fd, char* name) {
    char source[32];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!make_named(name)) return false;
        ::unlinkat(AT_FDCWD, name, 0);
        if (::linkat(AT_FDCWD, source, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

// A named file still here when the run ends is left in place (a fatal error
// is on its way); it is only no longer the signal handler's.
staged_file::~staged_file() = default;

void staged_file::begin(std::string_view member_name) {
    member_name_ = member_name;
    size_ = 0;
    used_ = next_ = 0;
    read_at_ = 0;
    reading_ = false;
    in_memory_ = true;
    // An unnamed file can be given a name only through /proc.
    if (!fd_ && unnamed_allowed_ && ::access("/proc/self/fd", X_OK) == 0) {
        fd_ = unique_fd(::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        unnamed_ = static_cast<bool>(fd_);
        unnamed_allowed_ = unnamed_;  // asked once per run
    }
    if (!unnamed_) {
        signals_held held;
        fd_ = make_named(name_);
        if (!fd_) {
            std::memcpy(name_, "XXXXXX", 7);
            throw_fatal({"Cannot open temporary file ", name_, " for mode w+b \n"});
        }
        (void)removal_.arm(name_);
    }
    active_ = true;
}

bool staged_file::reserve(std::int64_t size) {
    if (!unnamed_) return false;
    if (size == 0) return true;
    int result;
    do {
        result = ::fallocate(fd_.get(), 0, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    reserved_ = true;  // even a failed call may leave blocks behind
    return result == 0;
}

void staged_file::write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        if (used_ == buffer_size) {
            in_memory_ = false;
            if (const int error = flush()) fail_write(error);
        }
        const std::size_t n = std::min(size, buffer_size - used_);
        std::memcpy(buffer_ + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
}

int staged_file::flush() noexcept {
    std::size_t done = 0;
    int error = 0;
    while (done < used_) {
        const ssize_t n = ::pwrite(fd_.get(), buffer_ + done, used_ - done, size_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // What reached the file stays; the rest is lost with the run.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
        size_ += n;
    }
    used_ = 0;
    return error;
}

void staged_file::fail_write(int error) {
    const char* const name = keep();
    throw_fatal({"Cannot write temporary file ", name, " for ", shown_name(member_name_), ": ", std::strerror(error), "\n"});
}

void staged_file::rewind() {
    const std::size_t staged = used_;
    if (const int error = flush()) fail_write(error);
    reading_ = true;
    read_at_ = 0;
    // After a single block the buffer still holds exactly what the file does.
    if (in_memory_) {
        used_ = staged;
        next_ = 0;
    }
}

std::size_t staged_file::read(unsigned char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        if (next_ == used_) {
            if (in_memory_ || read_at_ >= size_) break;
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(buffer_size, size_ - read_at_));
            ssize_t n;
            do {
                n = ::pread(fd_.get(), buffer_, want, read_at_);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) break;  // a failing read counts as the end
            read_at_ += n;
            used_ = static_cast<std::size_t>(n);
            next_ = 0;
        }
        const std::size_t n = std::min(size - total, used_ - next_);
        std::memcpy(buffer + total, buffer_ + next_, n);
        next_ += n;
        total += n;
    }
    return total;
}

void staged_file::discard() {
    if (!active_) return;
    active_ = false;
    if (unnamed_) {
        // The next member reuses the file; until then it holds no disk.
        if (size_ > 0 || reserved_) {
            // Should it fail, the next member's begin finds the bytes as
            // stale as they are now; its size_ starts at zero all the same.
            const int result = ::ftruncate(fd_.get(), 0);
            (void)result;
        }
        reserved_ = false;
        return;
    }
    signals_held held;
    removal_.disarm();
    fd_.reset();
    (void)::unlinkat(AT_FDCWD, name_, 0);
}

const char* staged_file::keep() noexcept {
    if (!active_) return name_;
    active_ = false;
    // A failure here has been or will be reported by the error under way.
    if (!reading_) (void)flush();
    if (unnamed_) {
        // Stale bytes of an earlier, longer member go first.
        if (::ftruncate(fd_.get(), size_) == 0) (void)link_unnamed(fd_.get(), name_);
        fd_.reset();
        unnamed_ = false;
    } else {
        removal_.disarm();
    }
    return name_;
}

}  // namespace tol
