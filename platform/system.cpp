#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tol {

// The *at forms of the calls, which the programs make elsewhere anyway: the
// self-extracting stub then imports one function less for each.
bool entry_exists(const char* name) {
    struct stat st;
    return ::fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_character_device(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

own_executable open_own_executable(const char* argv0) {
    constexpr const char* self = "/proc/self/exe";
    unique_fd fd(::open(self, O_RDONLY | O_CLOEXEC));
    if (fd) {
        char path[PATH_MAX];
        const ssize_t n = ::readlink(self, path, sizeof path);
        const bool named = n > 0 && static_cast<std::size_t>(n) < sizeof path;
        return {std::move(fd), named ? std::string(path, static_cast<std::size_t>(n)) : std::string(self)};
    }
    const char* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (path == nullptr || *path == '\0') path = argv0 != nullptr ? argv0 : "";
    return {unique_fd(), std::string(path)};
}

bool to_local_time(std::int64_t seconds, std::tm& out) {
    // localtime_r need not read TZ itself; once per process is enough, as
    // the environment of a run does not change.
    static const bool zone_ready = (::tzset(), true);
    (void)zone_ready;
    const std::time_t t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &out) != nullptr;
}

void restore_file_time(int fd, std::int64_t seconds) {
    const struct timespec times[2] = {{static_cast<std::time_t>(seconds), 0}, {static_cast<std::time_t>(seconds), 0}};
    (void)::futimens(fd, times);
}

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

}  // namespace tol
