#include "pack/archive_target.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "format/archive.h"
#include "pack/stub.h"
#include "platform/fatal_error.h"
#include "platform/shown_name.h"

namespace tol::pack {
namespace {

std::string reason() { return std::strerror(errno); }

// The name a file takes in its directory for the moment between being
// linked in and being renamed over the old archive.
std::string temporary_leaf() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string leaf = ".tolpack-";
    for (int i = 0; i < 6; ++i) leaf += letters[device() % (sizeof letters - 1)];
    return leaf;
}

bool begins_with_signature(int fd, off_t at) {
    char head[8];
    return ::pread(fd, head, sizeof head, at) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, archive_signature.data(), sizeof head) == 0;
}

}  // namespace

bool holds_archive(int fd) {
    if (begins_with_signature(fd, 0)) return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    std::vector<unsigned char> head(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), largest_stub_size));
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got <= 0) return false;
    head.resize(static_cast<std::size_t>(got));
    const std::optional<std::uint32_t> stub = recorded_stub_size(head);
    return stub && *stub < st.st_size && begins_with_signature(fd, static_cast<off_t>(*stub));
}

hidden_file::hidden_file(const std::string& directory, const std::string& shown,
                         std::initializer_list<link_method> unnamed_links)
    : directory_(directory), shown_(shown) {
    dir_fd_ = unique_fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd_) fail();
    errno = EOPNOTSUPP;
    if (unnamed_links.size() > 0) fd_ = unique_fd(::openat(dir_fd_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Only a system or file system without unnamed files gets a named one.
    if (!fd_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail();
    if (fd_) {
        // The first way that can link this file in is the one commit() takes.
        // Asked to link it as "." each fails with EEXIST once it has found
        // the file, and creates nothing; without the privilege, or without
        // /proc, it fails with ENOENT before that.
        for (const link_method method : unnamed_links) {
            link_ = method;
            if (!link_as(".") && errno == EEXIST) {
                unnamed_ = true;
                return;
            }
        }
        fd_.reset();
    }
    for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
        temporary_ = temporary_leaf();
        if (!removal_.arm(temporary_.c_str(), dir_fd_.get())) {
            errno = ENAMETOOLONG;
            fail();
        }
        fd_ = unique_fd(::openat(dir_fd_.get(), temporary_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW,
                                 0600));
        if (!fd_) {
            const int error = errno;
            removal_.disarm();
            temporary_.clear();
            errno = error;
            if (error != EEXIST) fail();
        }
    }
    if (!fd_) fail();
}

bool hidden_file::link_as(const std::string& name) const {
    if (link_ == link_method::descriptor)
        return ::linkat(fd_.get(), "", dir_fd_.get(), name.c_str(), AT_EMPTY_PATH) == 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, self.c_str(), dir_fd_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

hidden_file::~hidden_file() {
    if (!temporary_.empty()) (void)::unlinkat(dir_fd_.get(), temporary_.c_str(), 0);
}

void hidden_file::fail() const { throw fatal_error("tolpack: cannot write " + shown_ + ": " + reason() + "\n"); }

void hidden_file::close() {
    if (fd_ && !fd_.close()) fail();
}

void hidden_file::commit(const std::string& leaf) {
    if (unnamed_) {
        if (link_as(leaf)) return;
        if (errno != EEXIST) fail();
        // The old archive is replaced in one step: the new one is linked
        // in beside it and renamed over it.
        for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
            const std::string name = temporary_leaf();
            if (!removal_.arm(name.c_str(), dir_fd_.get())) {
                errno = ENAMETOOLONG;
                fail();
            }
            if (link_as(name)) {
                temporary_ = name;
            } else {
                const int error = errno;
                removal_.disarm();
                errno = error;
                if (error != EEXIST) fail();
            }
        }
        if (temporary_.empty()) fail();
    }
    if (::renameat(dir_fd_.get(), temporary_.c_str(), dir_fd_.get(), leaf.c_str()) != 0) fail();
    temporary_.clear();
    removal_.disarm();
}

archive_target::archive_target(std::string path, bool force, std::vector<std::string>& refusals)
    : path_(std::move(path)), shown_(shown_name(path_)) {
    const std::string name = leaf();
    struct stat st {};
    if (name.empty() || name == "." || name == "..") {
        refusals.push_back("tolpack: " + shown_ + ": not a regular file\n");
        return;
    }
    if (::lstat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT) refusals.push_back("tolpack: cannot write " + shown_ + ": " + reason() + "\n");
        return;
    }
    if (S_ISLNK(st.st_mode)) return;
    if (!S_ISREG(st.st_mode)) {
        refusals.push_back("tolpack: " + shown_ + ": not a regular file\n");
        return;
    }
    existing_ = file_identity{st.st_dev, st.st_ino};
    existing_mode_ = st.st_mode & 07777;
    existing_group_ = st.st_gid;
    if (force) return;
    const unique_fd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !holds_archive(fd.get()))
        refusals.push_back("tolpack: " + shown_ + ": exists and is not an archive (use --force to replace it)\n");
}

std::string archive_target::directory() const {
    const std::size_t slash = path_.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path_.substr(0, slash);
}

std::string archive_target::leaf() const {
    const std::size_t slash = path_.find_last_of('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

void archive_target::commit(hidden_file& file, bool executable) const {
    mode_t mode;
    if (existing_) {
        // A group that is not ours to give is left as the new file has it.
        if (::fchown(file.fd(), static_cast<uid_t>(-1), existing_group_) != 0) {
        }
        mode = existing_mode_;
        // A self-extracting file is a program: whoever may read it may run it.
        if (executable) mode |= (mode & 0444) >> 2;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = (executable ? 0777 : 0666) & ~mask;
    }
    if (::fchmod(file.fd(), mode) != 0)
        throw fatal_error("tolpack: cannot write " + shown_ + ": " + reason() + "\n");
    file.commit(leaf());
}

}  // namespace tol::pack
