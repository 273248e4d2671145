// A whole tolex run over arbitrary bytes, in a scratch directory that holds
// links planted from the input, with the options, the target and the
// answers to the overwrite prompt taken from the input:
//   byte 0   options: 1 -v, 2 -t, 4 -u, 8 a target follows
//   byte 1   low four bits: number of answer lines; high four bits: the
//            links to plant (0: none)
//   byte 2-3 the answers, one bit each from the lowest: 1 "y", 0 "n"
//   byte 4   with option 8: the target's length (low three bits), then the target
//   the rest the archive, written to a file in the scratch directory
//
// The scratch directory sits in a watched directory inside a watched root,
// which also holds a directory "outside" of files with known bytes, modes and
// times. Before the run, entries named like the archive's members are planted
// in the scratch directory: symbolic links to those files, hard links to
// them, dangling symbolic links into "outside", and symbolic links to its
// subdirectory. After the run nothing outside the scratch directory may have
// changed (bytes, mode, modification time, link targets, the entries of each
// directory), and no file may have been opened for writing under a name that
// leaves the current directory. The scratch directory is emptied for the next
// input. (Names are not judged: a safe name such as "./\x" makes a file named
// "\x".)

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "format/archive.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/fatal_error.h"
#include "platform/input_stream.h"
#include "tests/support/in_process.h"
#include "tolex/run_tolex.h"

namespace {

using tol::fuzz::fail;

bool watching_opens = false;
std::size_t write_opens = 0;
std::string unsafe_open;

const std::string archive_name = "fuzz.tol";

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) fail("cannot read directory", dir);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// What is known of one entry of the outside directory.
struct entry_state {
    mode_t mode = 0;  // type and permissions
    std::int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    std::string content;  // a file's bytes, a link's target

    bool operator==(const entry_state&) const = default;
};

std::string file_bytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("cannot read a file outside", path);
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

// Every entry under `dir`, by its path, read without following links.
void snapshot(const std::string& dir, std::map<std::string, entry_state>& out) {
    for (const std::string& name : entries_of(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) fail("cannot stat an entry outside", path);
        entry_state state{st.st_mode, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, {}};
        if (S_ISREG(st.st_mode)) {
            state.content = file_bytes(path);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            if (n < 0) fail("cannot read a link outside", path);
            state.content.assign(target, static_cast<std::size_t>(n));
        }
        out[path] = state;
        if (S_ISDIR(st.st_mode)) snapshot(path, out);
    }
}

void make_file(const std::string& path, std::string_view bytes, mode_t mode, std::int64_t mtime) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("cannot make", path);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (::fchmod(fd, mode) != 0 || ::futimens(fd, times) != 0) fail("cannot set up", path);
    ::close(fd);
}

struct workspace {
    std::string root;
    std::string outside;
    std::string watched;
    std::string scratch;
    std::map<std::string, entry_state> outside_before;
    // What the links point to: files with their own bytes, one setuid, a
    // directory with a file, and a name that does not exist.
    std::string file_target;
    std::string setuid_target;
    std::string dir_target;
    std::string missing_target;

    workspace() {
        char pattern[] = "/tmp/tol-fuzz-extract-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) fail("mkdtemp failed");
        root = pattern;
        outside = root + "/outside";
        watched = root + "/watched";
        scratch = watched + "/scratch";
        file_target = outside + "/file";
        setuid_target = outside + "/setuid";
        dir_target = outside + "/dir";
        missing_target = outside + "/missing";
        if (::mkdir(outside.c_str(), 0700) != 0 || ::mkdir(dir_target.c_str(), 0700) != 0 ||
            ::mkdir(watched.c_str(), 0700) != 0 || ::mkdir(scratch.c_str(), 0700) != 0)
            fail("cannot set up the scratch directory");
        make_file(file_target, "outside file\n", 0644, 1000000000);
        make_file(setuid_target, "setuid program\n", 04755, 1100000000);
        make_file(dir_target + "/inner", "inner file\n", 0600, 1200000000);
        // Directory times last: making their entries changed them.
        const struct timespec times[2] = {{1300000000, 0}, {1300000000, 0}};
        if (::utimensat(AT_FDCWD, dir_target.c_str(), times, 0) != 0) fail("cannot set up", dir_target);
        snapshot(outside, outside_before);
        if (::chdir(scratch.c_str()) != 0) fail("cannot enter the scratch directory");
    }

    // At the end of a run that found nothing the workspace goes away; after
    // a finding it stays for a look.
    ~workspace() {
        empty_scratch();
        ::rmdir(scratch.c_str());
        ::rmdir(watched.c_str());
        ::unlink((dir_target + "/inner").c_str());
        ::rmdir(dir_target.c_str());
        ::unlink(file_target.c_str());
        ::unlink(setuid_target.c_str());
        ::rmdir(outside.c_str());
        ::rmdir(root.c_str());
    }

    void empty_scratch() const {
        for (const std::string& name : entries_of(scratch))
            if (::unlink((scratch + "/" + name).c_str()) != 0) fail("cannot empty the scratch directory", name);
    }

    // A name that cannot be planted (an empty one, say) is simply left as
    // it is; the check afterwards covers whatever is there.
    static void may_fail(int) {}

    // Plants an entry named like a member, of the kind `plan` picks.
    void plant(const std::string& name, unsigned kind) const {
        struct stat st;
        switch (kind % 5) {
        case 1: may_fail(::symlink(file_target.c_str(), name.c_str())); break;
        case 2: may_fail(::link(kind % 2 ? setuid_target.c_str() : file_target.c_str(), name.c_str())); break;
        case 3: may_fail(::symlink(missing_target.c_str(), name.c_str())); break;
        case 4: {
            // The first component becomes a link to a directory outside.
            const std::string first = name.substr(0, name.find('/'));
            if (::lstat(first.c_str(), &st) != 0) may_fail(::symlink(dir_target.c_str(), first.c_str()));
            break;
        }
        default: break;
        }
    }

    void check_and_empty(std::size_t opens_seen) const {
        for (const auto& [dir, only] :
             {std::pair{root, std::vector<std::string>{"outside", "watched"}}, std::pair{watched, std::vector<std::string>{"scratch"}}})
            for (const std::string& name : entries_of(dir))
                if (std::find(only.begin(), only.end(), name) == only.end())
                    fail("a file appeared outside the scratch directory", dir + "/" + name);
        std::map<std::string, entry_state> outside_after;
        snapshot(outside, outside_after);
        for (const auto& [path, state] : outside_after) {
            const auto before = outside_before.find(path);
            if (before == outside_before.end()) fail("an entry appeared outside", path);
            if (!(before->second == state)) fail("an entry outside changed", path);
        }
        if (outside_after.size() != outside_before.size()) fail("an entry outside went away");

        for (const std::string& name : entries_of(scratch)) {
            struct stat st;
            if (::lstat(name.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
                fail("the scratch directory holds something other than a file or a link", name);
            // Every file but a temporary one (made by mkstemp inside the C
            // library) was opened through the hooks below; if none was, the
            // hooks are not in effect and the open check proves nothing.
            if (S_ISREG(st.st_mode) && st.st_nlink == 1 && name.size() != 6 && name != archive_name && opens_seen == 0)
                fail("the open hooks saw nothing", name);
        }
        empty_scratch();
    }
};

struct run_input {
    std::vector<std::string_view> args;
    std::string answers;
    std::string target;
    unsigned plan = 0;
    std::size_t archive_start = 0;
};

run_input decode(const std::uint8_t* data, std::size_t size) {
    const auto at = [&](std::size_t i) -> unsigned { return i < size ? data[i] : 0; };
    run_input in;
    const unsigned options = at(0);
    if (options & 1) in.args.push_back("-v");
    if (options & 2) in.args.push_back("-t");
    if (options & 4) in.args.push_back("-u");
    const unsigned answer_count = at(1) & 15;
    in.plan = at(1) >> 4;
    const unsigned answer_bits = at(2) | at(3) << 8;
    for (unsigned i = 0; i < answer_count; ++i) in.answers += (answer_bits >> i & 1) ? "y\n" : "n\n";
    in.archive_start = 4;
    if (options & 8) {
        const std::size_t length = at(4) & 7;
        in.archive_start = 5;
        for (std::size_t i = 0; i < length && in.archive_start < size; ++i) in.target += static_cast<char>(data[in.archive_start++]);
    }
    if (in.archive_start > size) in.archive_start = size;
    return in;
}

// The member names of an archive (and of a stored inner archive), read the
// way the programs read them, at most a few dozen.
void member_names(std::span<const unsigned char> bytes, bool inner, std::vector<std::string>& names) {
    tol::memory_input archive(bytes);
    const auto header = tol::read_archive_header(archive, 0, inner ? tol::signature_check::skip : tol::signature_check::compare);
    if (!header) return;
    tol::entry_header entry;
    for (int count = 0; count < 32 && tol::read_entry_header(archive, entry) == tol::entry_status::ok; ++count) {
        names.emplace_back(entry.c_name());
        if (count == 0 && header->concatenated() && !inner && entry.code == tol::stored_file) {
            const auto start = static_cast<std::size_t>(archive.tell());
            if (start <= bytes.size())
                member_names(bytes.subspan(start, std::min<std::size_t>(bytes.size() - start, static_cast<std::size_t>(entry.stored_length))),
                             true, names);
        }
        tol::skip_member_data(archive, entry);
    }
}

void write_archive(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(archive_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot write the archive");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) fail("cannot write the archive");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void note_open(const char* path, int flags) {
    if (watching_opens && (flags & O_ACCMODE) != O_RDONLY) {
        ++write_opens;
        if (tol::fuzz::unsafe_name(path) && unsafe_open.empty()) unsafe_open = path;
    }
}

// Notes the open, then makes it unchanged; ends the caller's argument list.
int checked_open(int dir, const char* path, int flags, va_list& ap) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    va_end(ap);
    note_open(path, flags);
    return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

}  // namespace

// Every open of the process passes through here, so that the names the
// extractor opens for writing can be checked one by one.
extern "C" int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    return checked_open(AT_FDCWD, path, flags, ap);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    return checked_open(dir, path, flags, ap);
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tol::fuzz::pin_fuzzer_paths(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const workspace space;

    // TOL_FUZZ_PLANT_LINKS=0 runs every input without planted entries.
    static const bool plant_links = [] {
        const char* setting = std::getenv("TOL_FUZZ_PLANT_LINKS");
        return setting == nullptr || std::string_view(setting) != "0";
    }();

    run_input in = decode(data, size);
    const std::span<const unsigned char> archive(data + in.archive_start, size - in.archive_start);
    write_archive(archive.data(), archive.size());
    if (plant_links && in.plan != 0) {
        std::vector<std::string> names;
        member_names(archive, false, names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (name.empty() || name == archive_name || name == "." || name == ".." || tol::fuzz::unsafe_name(name))
                continue;
            struct stat st;
            const bool plain = name.find('/') == std::string::npos;
            const unsigned kind = in.plan + static_cast<unsigned>(i);
            if ((plain || kind % 5 == 4) && ::lstat(name.c_str(), &st) != 0) space.plant(name, kind);
        }
    }
    in.args.push_back(archive_name);
    if (!in.target.empty() || (size > 0 && (data[0] & 8))) in.args.push_back(in.target);

    write_opens = 0;
    watching_opens = true;
    const tol::test::outcome result = tol::test::run_in_process(
        [&](const tol::console& io) {
            try {
                if (tol::run_tolex(in.args, io, tol::tolex_environment{"/proc/self/exe", false}) != 0)
                    fail("a completed tolex run gave a non-zero exit code");
            } catch (const tol::fatal_error& e) {
                const std::string_view message = e.message();
                if (message.empty() || !message.ends_with('\n')) fail("fatal message without its line end", message);
                throw;
            }
            return 0;
        },
        {.answers = in.answers});
    watching_opens = false;

    if (result.exit_code != 0 && result.exit_code != 1) fail("tolex gave an exit code other than 0 and 1");
    if (!unsafe_open.empty()) fail("opened for writing under an unsafe name", unsafe_open);
    space.check_and_empty(write_opens);
    return 0;
}
