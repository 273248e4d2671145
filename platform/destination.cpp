/*
 * Turns a name into an open directory and a last component, then creates, replaces, renames or
 * removes the file there with calls relative to that directory. member_place::open walks the
 * directory part from a destination_directory's descriptor, and the creating and removing code
 * works on the descriptor and leaf it yields. pending_file::create does not look at the place's
 * state, so its caller checks that first. Protected identities take effect in probe, which
 * create_member_file consults before it unlinks. Up to this point failures come back as errno or
 * enum values; output_file, which writes the data, throws instead.
 */
#include "platform/destination.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/message.h"
#include "platform/shown_name.h"

namespace tol {
namespace {

file_identity identity(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// O_EXCL makes the call fail with EEXIST on whatever holds the name, a dangling link included.
// Reading is asked for as well because release_rewound hands the same descriptor on to be read.
constexpr int create_flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// O_PATH needs no read permission on the directory; the descriptor serves only as a base for
// further calls.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The self-extracting stub writes into the current directory only, which
// makes no directories: it leaves that code out.
#ifdef TOL_SMALL_STUB
constexpr bool makes_directories = false;
#else
constexpr bool makes_directories = true;
#endif

// A file directly in the current directory is created with plain open, the
// same call as openat relative to it.
int create_exclusively(int dir, const char* leaf) {
    if (dir == AT_FDCWD) return ::open(leaf, create_flags, 0666);
    return ::openat(dir, leaf, create_flags, 0666);
}

}  // namespace

std::optional<file_identity> identity_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identity(st);
}

destination_directory::~destination_directory() {
    while (protected_ != nullptr) delete std::exchange(protected_, protected_->next);
}

int destination_directory::open(const char* path) {
    // An existing path is settled by this one call. Only ENOENT leads to the walk below; another
    // error, such as a file in the way, is returned as it is.
    dir_ = unique_fd(::open(path, directory_flags));
    if (dir_) return 0;
    if (errno != ENOENT) return errno;
    // Made one component at a time, each relative to the one before, so
    // that what is made is where the walk has got to.
    unique_fd at;
    if (*path == '/') {
        at = unique_fd(::open("/", directory_flags));
        if (!at) return errno;
    }
    const char* start = path;
    while (*start != '\0') {
        const char* end = start;
        while (*end != '\0' && *end != '/') ++end;
        // "a//b" yields "a", an empty component and "b"; the empty one, like the one before a
        // leading slash, is skipped.
        const std::string component(start, end);
        start = *end == '/' ? end + 1 : end;
        if (component.empty()) continue;
        const int base = at ? at.get() : AT_FDCWD;
        unique_fd next(::openat(base, component.c_str(), directory_flags));
        if (!next && errno == ENOENT) {
            // EEXIST is accepted because another process may have made the directory since the
            // failed open. The openat that follows decides whether it is usable.
            if (::mkdirat(base, component.c_str(), 0777) != 0 && errno != EEXIST) return errno;
            next = unique_fd(::openat(base, component.c_str(), directory_flags));
        }
        if (!next) return errno;
        at = std::move(next);
    }
    // Reached without a descriptor when the path is empty, as the loop then never runs.
    if (!at) return ENOENT;
    dir_ = std::move(at);
    return 0;
}

void destination_directory::protect(const file_identity& id) { protected_ = new protected_node{id, protected_}; }

void destination_directory::protect(int fd) {
    if (const std::optional<file_identity> id = identity_of(fd)) protect(*id);
}

bool destination_directory::is_protected(const file_identity& id) const {
    for (const protected_node* p = protected_; p != nullptr; p = p->next)
        if (p->id == id) return true;
    return false;
}

// For "a/./b.txt" the last slash is at index 3: "a" is opened into dir_, "." is skipped, and
// leaf() gives "b.txt". For "./x" nothing is opened, so dir_ stays empty and leaf() gives the
// whole "./x", relative to the destination.
refusal member_place::open(const destination_directory& dest, const char* name) {
    dest_ = &dest;
    dir_.reset();
    name_ = leaf_ = name;
    state_ = refusal::none;
    const char* slash = nullptr;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c == '/') slash = c;
    if (slash == nullptr) return state_;

    leaf_ = slash + 1;
    char component[256];
    // Each component taken here ends at or before the last slash, so the inner scan needs no test
    // for the terminator.
    for (const char* start = name; start <= slash;) {
        const char* end = start;
        while (*end != '/') ++end;
        const std::size_t length = static_cast<std::size_t>(end - start);
        component_ = {start, length};
        start = end + 1;
        // "." and empty components stay where they are.
        if (length == 0 || (length == 1 && component_[0] == '.')) continue;
        // Set ahead of the test, so error() means something only after a refusal. A component of
        // 255 bytes still fits with its terminator; 256 is refused.
        error_ = ENAMETOOLONG;
        if (length >= sizeof component) return fail(refusal::cannot_open);
        std::memcpy(component, component_.data(), length);
        component[length] = '\0';
        const int at = dir();
        // O_NOFOLLOW with O_PATH alone would open a link itself; O_DIRECTORY turns that into a
        // failure.
        unique_fd next(::openat(at, component, directory_flags | O_NOFOLLOW));
        if (makes_directories && !next && errno == ENOENT && dest.makes_directories()) {
            if (::mkdirat(at, component, 0777) != 0 && errno != EEXIST) {
                error_ = errno;
                return fail(refusal::cannot_create);
            }
            next = unique_fd(::openat(at, component, directory_flags | O_NOFOLLOW));
        }
        if (!next) {
            // Saved before fstatat can overwrite errno. The second look only picks the refusal to
            // report; the component stays unopened either way.
            error_ = errno;
            struct stat st;
            const bool link = ::fstatat(at, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            return fail(link ? refusal::through_link : refusal::cannot_open);
        }
        dir_ = std::move(next);
    }
    return state_;
}

refusal member_place::fail(refusal why) {
    dir_.reset();
    return state_ = why;
}

existing member_place::probe(const char* leaf) const {
    if (state_ != refusal::none) return existing::none;
    struct stat st;
    if (::fstatat(dir(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return existing::none;
    if (dest_->is_protected(identity(st))) return existing::protected_file;
    return S_ISDIR(st.st_mode) ? existing::directory : existing::file;
}

creation create_member_file(const member_place& where, bool may_replace, unique_fd& out) {
    if (where.state() != refusal::none) return creation::failed;
    // Most files are new: one system call creates them.
    out = unique_fd(create_exclusively(where.dir(), where.leaf()));
    if (out) return creation::created;
    if (errno != EEXIST || !may_replace) return creation::failed;

    switch (where.probe()) {
    case existing::directory: return creation::failed;
    case existing::protected_file: return creation::archive;
    case existing::file:
        // ENOENT means the file went away after the probe, which serves as well as removing it.
        if (::unlinkat(where.dir(), where.leaf(), 0) != 0 && errno != ENOENT) return creation::failed;
        break;
    case existing::none: break;
    }
    // Still exclusive: if something takes the name after the unlink, the creation fails and leaves
    // it alone.
    out = unique_fd(create_exclusively(where.dir(), where.leaf()));
    return out ? creation::created : creation::failed;
}

void remove_member_file(const destination_directory& dest, const char* name, const file_identity& expected) {
    member_place where;
    if (where.open(dest, name) != refusal::none) return;
    struct stat st;
    // The identity test keeps a different file that has since taken the name.
    if (::fstatat(where.dir(), where.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        identity(st) == expected)
        (void)::unlinkat(where.dir(), where.leaf(), 0);
}

int pending_file::create(const member_place& where, const char* leaf) {
    discard();
    const std::size_t size = std::strlen(leaf) + 1;
    // Allocated before the file exists, so running out of memory here leaves nothing to clean up.
    auto name = std::make_unique<char[]>(size);
    std::memcpy(name.get(), leaf, size);
    // The file and its registration for removal on a signal come into being
    // together: a signal never removes a file of that name that was already
    // there, nor leaves the new one behind.
    signals_held held;
    unique_fd fd(::openat(where.dir(), leaf, create_flags, 0666));
    if (!fd) return -1;
    if (!removal_.arm(leaf, where.dir())) {
        fd.reset();
        (void)::unlinkat(where.dir(), leaf, 0);
        // Set last, since the close and the unlink may change errno.
        errno = ENAMETOOLONG;
        return -1;
    }
    fd_ = std::move(fd);
    // Borrowed, not duplicated: the place and its destination must stay open until commit or
    // discard.
    dir_ = where.dir();
    name_ = std::move(name);
    return fd_.get();
}

int pending_file::create_temporary(const member_place& where) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[] = ".tolvane-XXXXXXXX";
        // Skips the nine characters of ".tolvane-" and fills the eight after them. Uniqueness
        // comes from the exclusive create, not from the seed; a name already taken just draws the
        // next one.
        for (char* c = name + 9; *c != '\0'; ++c) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            *c = letters[(seed >> 33) % (sizeof letters - 1)];
        }
        const int fd = create(where, name);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool pending_file::commit(const char* leaf, bool replace) {
    if (!name_) {
        errno = EBADF;
        return false;
    }
    // Closed before the rename, so a write error reported only at close keeps the file from
    // getting its final name.
    if (fd_ && !fd_.close()) return false;
    if (std::strcmp(name_.get(), leaf) == 0) {
        forget();
        return true;
    }
    const int result = replace ? ::renameat(dir_, name_.get(), dir_, leaf)
                               : ::renameat2(dir_, name_.get(), dir_, leaf, RENAME_NOREPLACE);
    if (result != 0) return false;
    forget();
    return true;
}

void pending_file::forget() {
    removal_.disarm();
    name_.reset();
    dir_ = AT_FDCWD;
}

void pending_file::discard() {
    fd_.reset();
    if (name_) {
        // Held so that no signal falls between disarming and unlinking, which would leave the file
        // behind.
        signals_held held;
        removal_.disarm();
        (void)::unlinkat(dir_, name_.get(), 0);
    }
    name_.reset();
    dir_ = AT_FDCWD;
}

void output_file::write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        // A zero result is treated as a full disk; otherwise the loop could spin without progress.
        if (n == 0) fail(ENOSPC);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void output_file::fail(int error) const {
    throw_fatal({"Cannot write file ", shown_name(member_name_), ": ", std::strerror(error), "\n"});
}

void output_file::complete(std::optional<std::int64_t> time) {
    // Drained first, because a later write would set the modification time again.
    out_.flush();
    if (time) {
        const struct timespec times[2] = {{static_cast<std::time_t>(*time), 0}, {static_cast<std::time_t>(*time), 0}};
        // A refused change (a file system without times) is not an error.
        (void)::futimens(fd_.get(), times);
    }
}

// Does not drain the stream; complete() comes before it.
void output_file::close() {
    if (!fd_.close()) fail(errno);
}

unique_fd output_file::release_rewound() {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) fail(errno);
    return unique_fd(fd_.release());
}

const char* unsafe_member_name(std::string_view name) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (name.empty()) return "an empty name";
    if (name.find('\0') != std::string_view::npos) return "a zero byte in the name";
    if (separator(name[0])) return "an absolute name";
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return "a drive name";
    std::size_t start = 0;
    bool any = false;
    // Running up to and including the size examines the empty part after a final separator.
    // "a\..\b" splits into "a", ".." and "b" and is refused; "./" has only "." and an empty part,
    // so it holds no file name, while "a/" passes that test and is caught by the last one.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return "a \"..\" component";
        if (!part.empty() && part != ".") any = true;
        start = end + 1;
    }
    if (!any) return "no file name";
    if (separator(name.back())) return "a name that ends in a separator";
    return nullptr;
}

}  // namespace tol
