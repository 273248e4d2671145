// A whole tolex run over arbitrary bytes, in a scratch directory, with the
// options, the target and the answers to the overwrite prompt taken from the
// input:
//   byte 0   options: 1 -v, 2 -t, 4 -u, 8 a target follows
//   byte 1   number of answer lines (low four bits)
//   byte 2-3 the answers, one bit each from the lowest: 1 "y", 0 "n"
//   byte 4   with option 8: the target's length (low three bits), then the target
//   the rest the archive
// After every input nothing may exist outside the scratch directory: it sits
// in a watched directory inside a watched root, both of which must hold only
// the next level down, and no file may have been opened for writing under a
// name that leaves the current directory. The scratch directory itself may
// hold only plain files; it is emptied for the next input. (Their names are
// not judged: a safe name such as "./\x" makes a file named "\x".)

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/fatal_error.h"
#include "tolex/run_tolex.h"

namespace {

bool watching_opens = false;
std::size_t write_opens = 0;
std::string unsafe_open;

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) tol::fuzz::fail("cannot read directory", dir);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

struct workspace {
    std::string root;
    std::string watched;
    std::string scratch;

    workspace() {
        char pattern[] = "/tmp/tol-fuzz-extract-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) tol::fuzz::fail("mkdtemp failed");
        root = pattern;
        watched = root + "/watched";
        scratch = watched + "/scratch";
        if (::mkdir(watched.c_str(), 0700) != 0 || ::mkdir(scratch.c_str(), 0700) != 0 || ::chdir(scratch.c_str()) != 0)
            tol::fuzz::fail("cannot set up the scratch directory");
    }

    // At the end of a run that found nothing the workspace goes away; after
    // a finding it stays for a look.
    ~workspace() {
        for (const std::string& name : entries_of(scratch)) ::unlink(name.c_str());
        ::rmdir(scratch.c_str());
        ::rmdir(watched.c_str());
        ::rmdir(root.c_str());
    }

    void check_and_empty(std::size_t opens_seen) const {
        for (const auto& [dir, only] : {std::pair{root, "watched"}, std::pair{watched, "scratch"}}) {
            const std::vector<std::string> names = entries_of(dir);
            for (const std::string& name : names)
                if (name != only) tol::fuzz::fail("a file appeared outside the scratch directory", dir + "/" + name);
        }
        for (const std::string& name : entries_of(scratch)) {
            struct stat st;
            if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                tol::fuzz::fail("the scratch directory holds something other than a file", name);
            // Every file but a temporary one (made by mkstemp inside the C
            // library) was opened through the hook below; if none was, the
            // hook is not in effect and the open check proves nothing.
            if (name.size() != 6 && opens_seen == 0) tol::fuzz::fail("the open hook saw nothing", name);
            if (::unlink(name.c_str()) != 0) tol::fuzz::fail("cannot empty the scratch directory", name);
        }
    }
};

struct run_input {
    std::vector<std::string_view> args;
    std::string answers;
    std::string target;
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

}  // namespace

// Every open of the process passes through here, so that the names the
// extractor opens for writing can be checked one by one. The call itself is
// made unchanged.
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (watching_opens && (flags & O_ACCMODE) != O_RDONLY) {
        ++write_opens;
        if (tol::fuzz::unsafe_name(path) && unsafe_open.empty()) unsafe_open = path;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tol::fuzz::pin_fuzzer_paths(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const workspace space;
    static tol::fuzz::memory_file file;
    static tol::out_stream out;

    run_input in = decode(data, size);
    file.assign(data + in.archive_start, size - in.archive_start);
    in.args.push_back(file.name());
    if (!in.target.empty() || (size > 0 && (data[0] & 8))) in.args.push_back(in.target);

    tol::fuzz::capture_sink out_sink;
    tol::fuzz::capture_sink err_sink;
    tol::memory_source answers({reinterpret_cast<const unsigned char*>(in.answers.data()), in.answers.size()});
    out.attach(out_sink, true);
    const tol::console io{out, err_sink, answers};
    const tol::tolex_environment env{"/proc/self/exe", false};

    write_opens = 0;
    watching_opens = true;
    try {
        if (tol::run_tolex(in.args, io, env) != 0) tol::fuzz::fail("a completed tolex run gave a non-zero exit code");
    } catch (const tol::fatal_error& e) {
        const std::string_view message = e.message();
        if (message.empty() || !message.ends_with('\n')) tol::fuzz::fail("fatal message without its line end", message);
    }
    watching_opens = false;
    out.abandon();

    if (!unsafe_open.empty()) tol::fuzz::fail("opened for writing under an unsafe name", unsafe_open);
    space.check_and_empty(write_opens);
    return 0;
}
