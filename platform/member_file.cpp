#include "platform/member_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/message.h"
#include "platform/shown_name.h"

namespace tol {
namespace {

file_identity identity(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

constexpr int create_flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// A file directly in the current directory is created with plain open, the
// same call as openat relative to it.
unique_fd create_exclusively(const member_path& path) {
    if (path.dir() == AT_FDCWD) return unique_fd(::open(path.leaf(), create_flags, 0666));
    return unique_fd(::openat(path.dir(), path.leaf(), create_flags, 0666));
}

}  // namespace

std::optional<file_identity> identity_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identity(st);
}

member_path::status member_path::open(const char* name) {
    dir_.reset();
    name_ = leaf_ = name;
    status_ = status::ready;
    const char* slash = nullptr;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c == '/') slash = c;
    if (slash == nullptr) return status_;

    leaf_ = slash + 1;
    char component[256];
    const char* start = name;
    while (start <= slash) {
        const char* end = start;
        while (*end != '/') ++end;
        const std::size_t length = static_cast<std::size_t>(end - start);
        if (length >= sizeof component) return status_ = status::unreachable;
        // "." and empty components stay where they are.
        if (length == 0 || (length == 1 && *start == '.')) {
            start = end + 1;
            continue;
        }
        std::memcpy(component, start, length);
        component[length] = '\0';
        const int at = dir();
        unique_fd next(::openat(at, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            struct stat st;
            const bool link = ::fstatat(at, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            dir_.reset();
            return status_ = link ? status::through_link : status::unreachable;
        }
        dir_ = std::move(next);
        start = end + 1;
    }
    return status_;
}

int member_path::dir() const { return dir_ ? dir_.get() : AT_FDCWD; }

member_path::entry member_path::probe(file_identity& id) const {
    if (status_ != status::ready) return entry::none;
    struct stat st;
    if (::fstatat(dir(), leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) return entry::none;
    id = identity(st);
    return S_ISDIR(st.st_mode) ? entry::directory : entry::other;
}

creation create_member_file(const member_path& path, bool may_replace, const protected_files& keep, unique_fd& out) {
    if (path.state() != member_path::status::ready) return creation::failed;
    // Most files are new: one system call creates them.
    out = create_exclusively(path);
    if (out) return creation::created;
    if (errno != EEXIST || !may_replace) return creation::failed;

    file_identity id;
    switch (path.probe(id)) {
    case member_path::entry::directory: return creation::failed;
    case member_path::entry::other:
        if (keep.contains(id)) return creation::archive;
        if (::unlinkat(path.dir(), path.leaf(), 0) != 0 && errno != ENOENT) return creation::failed;
        break;
    case member_path::entry::none: break;
    }
    out = create_exclusively(path);
    return out ? creation::created : creation::failed;
}

void remove_member_file(const char* name, const file_identity& expected) {
    member_path path;
    file_identity id;
    if (path.open(name) == member_path::status::ready && path.probe(id) == member_path::entry::other && id == expected)
        (void)::unlinkat(path.dir(), path.leaf(), 0);
}

namespace {

// The self-extracting stub (TOL_SMALL_STUB) reserves nothing.
#ifdef TOL_SMALL_STUB
constexpr bool reserves_room = false;
#else
constexpr bool reserves_room = true;
#endif

// The limit on a file's size that a write past it would meet (EFBIG).
std::int64_t file_size_limit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(room_ahead::unbounded))
        return room_ahead::unbounded;
    return static_cast<std::int64_t>(limit.rlim_cur);
}

}  // namespace

void room_ahead::prepare(std::size_t size) {
    const std::int64_t end = end_ + static_cast<std::int64_t>(size);
    if (!reserves_room || !available_ || end <= reserved_ || end <= start) return;
    const std::int64_t from = std::max(reserved_, end_);
    // Room is reserved once every step, so the limit is asked each time: a
    // run may lower it on the way.
    const std::int64_t to = std::min({end + step, most_, file_size_limit()});
    if (to <= from) {
        available_ = false;  // the room reaches as far as the file may go
        return;
    }
    // Room that a signal could leave behind is not taken at all.
    if (!on_signal_.armed() && !on_signal_.arm(fd_, end_)) {
        available_ = false;
        return;
    }
    // Only room past the end of the file: its size stays what was written.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, to - from) == 0)
        reserved_ = to;
    else
        available_ = false;
}

void room_ahead::give_back() noexcept {
    if (reserved_ > end_) {
        // Cutting a file to its own size releases what lies past its end.
        // Should that fail, the room stays allocated but unused: nobody can
        // read it.
        const int result = ::ftruncate(fd_, end_);
        (void)result;
    }
    reserved_ = 0;
    on_signal_.disarm();
}

void output_file::write(const unsigned char* data, std::size_t size) {
    room_.prepare(size);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) fail(ENOSPC);
        room_.written(static_cast<std::size_t>(n));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void output_file::fail(int error) const {
    throw_fatal({"Cannot write file ", shown_name(member_name_), ": ", std::strerror(error), "\n"});
}

void output_file::complete(std::optional<std::int64_t> time) {
    out_.flush();
    room_.give_back();
    if (time) {
        const struct timespec times[2] = {{static_cast<std::time_t>(*time), 0}, {static_cast<std::time_t>(*time), 0}};
        // A refused change (a file system without times) is not an error.
        (void)::futimens(fd_.get(), times);
    }
}

void output_file::close() {
    if (!fd_.close()) fail(errno);
}

unique_fd output_file::release_rewound() {
    room_.give_back();
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) fail(errno);
    return unique_fd(fd_.release());
}

}  // namespace tol
