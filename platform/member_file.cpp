/*
 * Creates, replaces and removes files by name, with the directory part resolved without following
 * symbolic links, and writes their contents through a buffered stream. A member_path must be
 * opened first; its directory descriptor and leaf then serve the probe, the unlink and the
 * creation alike. The device and inode of an entry decide whether it may be replaced or removed. A
 * created descriptor passes to an output_file, where complete has to run before close or
 * release_rewound, since neither of those drains the stream.
 */
#include "platform/member_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/message.h"
#include "platform/shown_name.h"
#include "platform/system.h"

namespace tol {
namespace {

file_identity identity(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// O_EXCL turns an existing entry, even a dangling link, into EEXIST, which create_member_file
// tests for. Reading is allowed too because release_rewound hands the same descriptor on.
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
    // For "a/b/c" the last slash follows "b", so "a" and "b" are opened and "c" is the leaf. While
    // start is not past that slash, the inner scan must meet a '/', so it needs no check for the
    // terminating zero.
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
            // The failed open does not tell a link from another non-directory, so the entry itself
            // is looked at.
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
        // Comparing identities rather than names also catches another hard link to a protected
        // file.
        if (keep.contains(id)) return creation::archive;
        // ENOENT means the entry has gone in the meantime, which serves as well as removing it.
        if (::unlinkat(path.dir(), path.leaf(), 0) != 0 && errno != ENOENT) return creation::failed;
        break;
    case member_path::entry::none: break;
    }
    // Still exclusive: an entry that appears after the removal makes this fail instead of being
    // overwritten.
    out = create_exclusively(path);
    return out ? creation::created : creation::failed;
}

void remove_member_file(const char* name, const file_identity& expected) {
    member_path path;
    file_identity id;
    if (path.open(name) == member_path::status::ready && path.probe(id) == member_path::entry::other && id == expected)
        (void)::unlinkat(path.dir(), path.leaf(), 0);
}

void output_file::write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        // A zero return would otherwise repeat this loop forever.
        if (n == 0) fail(ENOSPC);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void output_file::fail(int error) const {
    throw_fatal({"Cannot write file ", shown_name(member_name_), ": ", std::strerror(error), "\n"});
}

void output_file::complete(std::optional<std::int64_t> time) {
    out_.flush();
    // The time is set after the flush, as a later write would change the modification time again.
    if (time) restore_file_time(fd_.get(), *time);
}

void output_file::close() {
    if (!fd_.close()) fail(errno);
}

unique_fd output_file::release_rewound() {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) fail(errno);
    return unique_fd(fd_.release());
}

}  // namespace tol
