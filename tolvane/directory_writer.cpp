/*
 * Creates files below one directory descriptor and moves them to their final names. A member name
 * passes unsafe_reason, is split by components and walked by locate, which yields a place: an open
 * directory and a last name. create_new or create_temporary then makes the file there, and commit
 * or discard ends it. One such file is pending at a time, held in the temporary_ fields and
 * registered for removal on a signal. The pending file borrows the place's descriptor, so the
 * place must outlive it.
 */
#include "tolvane/directory_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace tolvane {
namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// The source gives up ownership, so one destructor closes the descriptor and not two.
directory_writer::place::place(place&& other) noexcept
    : dir(std::exchange(other.dir, -1)), owned(std::exchange(other.owned, false)), leaf(std::move(other.leaf)),
      error(std::move(other.error)) {}

directory_writer::place& directory_writer::place::operator=(place&& other) noexcept {
    // Swapping hands the old descriptor to the source, whose destructor closes it if it was owned.
    std::swap(dir, other.dir);
    std::swap(owned, other.owned);
    leaf = std::move(other.leaf);
    error = std::move(other.error);
    return *this;
}

directory_writer::place::~place() {
    // A descriptor that is not owned is the writer's own dir_, still needed for later members.
    if (owned) ::close(dir);
}

directory_writer::~directory_writer() {
    discard();
    if (dir_ >= 0) ::close(dir_);
}

std::string directory_writer::open(const std::string& path) {
    // The directory itself may be reached through a link: the user named it.
    dir_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A directory that is not there yet is made, but not its parents: a
    // mistyped path is not to grow a tree.
    if (dir_ < 0 && errno == ENOENT && ::mkdir(path.c_str(), 0777) == 0)
        dir_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return std::strerror(errno);
    return "";
}

void directory_writer::protect(std::uint64_t device, std::uint64_t inode) { protected_.emplace_back(device, inode); }

// Has to run before components and locate: components keeps a ".." part, and locate relies on the
// check for at least one real part, since it takes the last one.
std::string directory_writer::unsafe_reason(std::string_view name) {
    if (name.empty()) return "an empty name";
    if (name.find('\0') != std::string_view::npos) return "a zero byte in the name";
    if (separator(name[0])) return "an absolute name";
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return "a drive name";
    std::size_t start = 0;
    bool any = false;
    // The bound includes the size so that the scan also ends cleanly without a trailing separator:
    // for "A/B" the parts start at 0 and 2, and the next start, 4, is past the size 3.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return "a \"..\" component";
        // A name such as "./." has parts but none that could name a file.
        if (!part.empty() && part != ".") any = true;
        start = end + 1;
    }
    if (!any) return "no file name";
    if (separator(name.back())) return "a name that ends in a separator";
    return "";
}

std::vector<std::string> directory_writer::components(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits exactly as unsafe_reason does; if the two differed, a part could reach the disk
    // unchecked.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

directory_writer::place directory_writer::locate(const std::vector<std::string>& components) const {
    place where;
    where.dir = dir_;
    // Stops short of the last component: for "a/b/f" it opens a, then b inside it, and leaves f as
    // the leaf.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const char* part = components[i].c_str();
        int next = ::openat(where.dir, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means that someone else made it since the open failed. The second open then
            // decides whether it is a real directory.
            if (::mkdirat(where.dir, part, 0777) != 0 && errno != EEXIST) {
                where.error = "cannot create directory " + components[i] + ": " + std::strerror(errno);
                return where;
            }
            next = ::openat(where.dir, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // Kept because fstatat may change errno before the message is built.
            const int error = errno;
            struct stat st;
            if (::fstatat(where.dir, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                where.error = "its directory " + components[i] + " is a symbolic link";
            else
                where.error = "cannot open directory " + components[i] + ": " + std::strerror(error);
            return where;
        }
        // The parent is closed after the child is open, since the child was opened relative to it.
        // On the first step it is dir_, not owned, and stays open.
        if (where.owned) ::close(where.dir);
        where.dir = next;
        where.owned = true;
    }
    where.leaf = components.back();
    return where;
}

directory_writer::existing directory_writer::probe(const place& where, const std::string& leaf) const {
    struct stat st;
    // Links are not followed, so a symbolic link counts as a file, even a dangling one, and a
    // replacing rename acts on the link and not on its target. Other failures also give none;
    // creating the file then reports the real error.
    if (::fstatat(where.dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return existing::none;
    for (const auto& [device, inode] : protected_)
        if (static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode)
            return existing::archive;
    return S_ISDIR(st.st_mode) ? existing::directory : existing::file;
}

namespace {
constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
}

int directory_writer::create_new(const place& where, const std::string& leaf) {
    // Ends a file still pending, as the fields hold just one.
    discard();
    // The file and its registration for removal on a signal come into being
    // together: a signal never removes a file of that name that was already
    // there, nor leaves the new one behind.
    tol::signals_held held;
    const int fd = ::openat(where.dir, leaf.c_str(), create_flags, 0666);
    if (fd < 0) return -1;
    if (!removal_.arm(leaf.c_str(), where.dir)) {
        ::close(fd);
        (void)::unlinkat(where.dir, leaf.c_str(), 0);
        // Set last, because close and unlinkat may overwrite errno.
        errno = ENAMETOOLONG;
        return -1;
    }
    temporary_fd_ = fd;
    temporary_dir_ = where.dir;
    temporary_name_ = leaf;
    return fd;
}

int directory_writer::create_temporary(const place& where) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The seed only makes clashes rare. It is O_EXCL in create_new that guarantees a new file, and
    // the seed runs on between attempts so that each tries another name.
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".tolvane-";
        for (int i = 0; i < 8; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // The array's size counts its closing zero byte, hence the minus one. High bits are
            // used because the low bits of such a generator repeat quickly.
            name.push_back(letters[(seed >> 33) % (sizeof letters - 1)]);
        }
        const int fd = create_new(where, name);
        // Only a name already in use is worth another attempt; other errors go to the caller with
        // errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool directory_writer::commit(const place& where, const std::string& leaf, bool replace) {
    if (temporary_name_.empty()) {
        errno = EBADF;
        return false;
    }
    if (temporary_fd_ >= 0) {
        // Cleared before closing, so that a failed close is not repeated by discard, and a second
        // commit under another name skips this step.
        const int fd = std::exchange(temporary_fd_, -1);
        // Some file systems report a failed write only here, so the file is not given its final
        // name before the close succeeds.
        if (::close(fd) != 0) return false;
    }
    // The file came from create_new and has its final name already; keeping it just means giving
    // up its removal.
    if (temporary_name_ == leaf) {
        forget();
        return true;
    }
    // Both names are in where.dir, so this must be the place the file was created in.
    // RENAME_NOREPLACE makes the test and the rename one step, leaving no gap in which a new file
    // could be overwritten.
    const int result = replace ? ::renameat(where.dir, temporary_name_.c_str(), where.dir, leaf.c_str())
                               : ::renameat2(where.dir, temporary_name_.c_str(), where.dir, leaf.c_str(), RENAME_NOREPLACE);
    if (result != 0) return false;
    forget();
    return true;
}

void directory_writer::forget() {
    removal_.disarm();
    temporary_name_.clear();
    temporary_dir_ = -1;
}

void directory_writer::discard() {
    if (temporary_fd_ >= 0) ::close(temporary_fd_);
    temporary_fd_ = -1;
    if (!temporary_name_.empty()) {
        // With signals held, none can arrive between giving up the registration and the unlink,
        // which would leave the file behind.
        tol::signals_held held;
        removal_.disarm();
        (void)::unlinkat(temporary_dir_, temporary_name_.c_str(), 0);
    }
    temporary_name_.clear();
    temporary_dir_ = -1;
}

}  // namespace tolvane
