// tolpack: packs files into an archive that tolex, tolist and tolsfx read,
// plain, concatenated or self-extracting.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pack/archive_builder.h"
#include "pack/member_name.h"
#include "platform/fatal_error.h"

// Where the build installs the stub; used only when the running program's
// own directory cannot be found.
#ifndef TOLPACK_DEFAULT_STUB
#define TOLPACK_DEFAULT_STUB "/usr/bin/tolsfx"
#endif
#ifndef TOLPACK_VERSION
#define TOLPACK_VERSION "1.02"
#endif

namespace {

using tol::fatal_error;
namespace pack = tol::pack;

constexpr int usage_exit = 2;
// Inputs at least this large get a progress line when standard error is a
// terminal.
constexpr std::uint64_t progress_threshold = 4 << 20;

const char usage_line[] = "Usage: tolpack [OPTION]... ARCHIVE FILE...\n";

const char help_text[] =
    "Packs FILEs into the Tolvane archive ARCHIVE, replacing it if it exists.\n"
    "\n"
    "  -p, --paths            name members by the paths as given (default: base names)\n"
    "  -s, --store            store every file as it is, without compressing\n"
    "  -d, --display=FILE     add FILE as a display member, shown when unpacked;\n"
    "                         display members come first, in the order given\n"
    "  -C, --concatenated     write a concatenated archive\n"
    "  -x, --self-extracting  write a self-extracting file (the tolsfx stub first)\n"
    "      --stub=PATH        the stub for -x (default: the tolsfx installed beside tolpack)\n"
    "      --clear=POLICY     when to restart the string table: auto (default),\n"
    "                         never, full (when it fills), or N (every N codes)\n"
    "  -j, --jobs=N           code a member over 1 MiB on up to N threads, 1 to 64\n"
    "                         (default: the processors, at most 8); --clear=auto\n"
    "                         only, and the archive is the same for any N\n"
    "  -v, --verbose          a line per member: name, size, stored size, ratio\n"
    "      --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when the archive was written, 1 on an error, 2 on a usage error.\n";

constexpr unsigned most_jobs = 64;

// One thread per processor the process may run on (taskset and cgroup
// cpusets narrow that), up to 8: past that the gain is small and each thread
// holds a table and two chunks.
unsigned default_jobs() {
    unsigned processors = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::clamp(processors, 1u, 8u);
}

struct settings {
    bool keep_paths = false;
    bool store_only = false;
    bool concatenated = false;
    bool self_extracting = false;
    bool verbose = false;
    std::string stub;  // empty: the installed stub
    pack::clear_setting clear;
    unsigned jobs = default_jobs();
    std::string archive;
    std::vector<std::string> displays;
    std::vector<std::string> files;
};

// The temporary files of this run, removed on a failure or a signal. Fixed
// arrays, so that a signal handler can read them.
char temporary_names[2][PATH_MAX + 32];
volatile std::sig_atomic_t temporary_count = 0;

void remove_temporaries() {
    for (int i = 0; i < temporary_count; ++i) ::unlink(temporary_names[i]);
    temporary_count = 0;
}

extern "C" void on_signal(int signal_number) {
    for (int i = 0; i < temporary_count; ++i) ::unlink(temporary_names[i]);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

int usage_error(const std::string& message) {
    std::fputs(("tolpack: " + message + "\n").c_str(), stderr);
    std::fputs(usage_line, stderr);
    std::fputs("Try 'tolpack --help' for more information.\n", stderr);
    return usage_exit;
}

bool parse_clear(std::string_view text, pack::clear_setting& setting) {
    if (text == "auto") setting = {pack::clear_policy::adaptive, 0};
    else if (text == "never") setting = {pack::clear_policy::never, 0};
    else if (text == "full") setting = {pack::clear_policy::when_full, 0};
    else {
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const unsigned long n = std::strtoul(std::string(text).c_str(), nullptr, 10);
        if (n == 0) return false;
        setting = {pack::clear_policy::interval, static_cast<unsigned>(n)};
    }
    return true;
}

bool parse_jobs(std::string_view text, unsigned& jobs) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const unsigned long n = std::strtoul(std::string(text).c_str(), nullptr, 10);
    if (n == 0 || n > most_jobs) return false;
    jobs = static_cast<unsigned>(n);
    return true;
}

std::string reason() { return std::strerror(errno); }

// The option getopt stopped at: a short one by its letter, a long one as
// written (up to any '=').
std::string option_named(const char* argument) {
    if (optopt > 0 && optopt < 256) return std::string("-") + static_cast<char>(optopt);
    const std::string_view text = argument;
    return std::string(text.substr(0, text.find('=')));
}

struct checked_input {
    pack::member_input member;
    std::uint64_t size = 0;
};

// What the file's status says of it: its kind, its size and its time.
checked_input check_status(const std::string& path, const std::string& name, bool display, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw fatal_error("tolpack: " + path + ": is a directory\n");
    if (!S_ISREG(st.st_mode)) throw fatal_error("tolpack: " + path + ": not a regular file\n");
    if (st.st_size > pack::largest_offset) throw fatal_error("tolpack: " + path + ": larger than 2147483647 bytes\n");
    if (st.st_mtime < INT32_MIN || st.st_mtime > INT32_MAX)
        throw fatal_error("tolpack: " + path + ": modification time outside the years 1901 to 2038\n");
    return {{name, path, static_cast<std::int32_t>(st.st_mtime), display}, static_cast<std::uint64_t>(st.st_size)};
}

// Everything that can be told before anything is written: the name, the
// kind of file, its size and its time.
checked_input check_input(const std::string& path, bool keep_paths, bool display) {
    const std::string name = pack::member_name_of(path, keep_paths);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw fatal_error("tolpack: cannot read " + path + ": " + reason() + "\n");
    checked_input checked = check_status(path, name, display, st);
    if (const auto problem = pack::member_name_problem(name))
        throw fatal_error("tolpack: " + path + ": cannot be a member name (" + *problem + ")\n");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw fatal_error("tolpack: cannot read " + path + ": " + reason() + "\n");
    ::close(fd);
    return checked;
}

// A checked input opened for packing. What is packed is what this
// descriptor holds, checked again through it: the name may have been given
// to something else since (a pipe would hang the run, a device would be
// read), and the size and time come from the file actually read.
class input_descriptor {
public:
    input_descriptor(const checked_input& input, checked_input& opened)
        : fd_(::open(input.member.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
        const std::string& path = input.member.path;
        if (fd_ < 0) throw fatal_error("tolpack: cannot read " + path + ": " + reason() + "\n");
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw fatal_error("tolpack: cannot read " + path + ": " + reason() + "\n");
        opened = check_status(path, input.member.name, input.member.display, st);
        // Reads of a regular file do not block; the flag only kept the open
        // from waiting on a pipe.
        (void)::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~input_descriptor() { ::close(fd_); }
    input_descriptor(const input_descriptor&) = delete;
    input_descriptor& operator=(const input_descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A temporary file in the directory of `beside`, removed on failure.
int make_temporary(const std::string& beside) {
    const std::size_t slash = beside.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : beside.substr(0, slash + 1);
    const std::string pattern = directory + (slash == std::string::npos ? "/" : "") + ".tolpack-XXXXXX";
    if (pattern.size() >= sizeof temporary_names[0])
        throw fatal_error("tolpack: cannot write " + beside + ": " + std::strerror(ENAMETOOLONG) + "\n");
    const int slot = temporary_count;
    std::memcpy(temporary_names[slot], pattern.c_str(), pattern.size() + 1);
    const int fd = ::mkstemp(temporary_names[slot]);
    if (fd < 0) throw fatal_error("tolpack: cannot write " + beside + ": " + reason() + "\n");
    temporary_count = slot + 1;
    return fd;
}

class packer {
public:
    explicit packer(const settings& s) : s_(s) {}

    void add_all(pack::archive_builder& builder, const std::vector<checked_input>& inputs) {
        for (const checked_input& input : inputs) {
            checked_input opened;
            const input_descriptor fd(input, opened);
            add(builder, opened.member, fd.get(), opened.size);
        }
    }

    void add(pack::archive_builder& builder, const pack::member_input& member, int fd, std::uint64_t size) {
        pack::packing_options options;
        options.store_only = s_.store_only;
        options.clear = s_.clear;
        options.threads = s_.jobs;
        const bool show_progress = size >= progress_threshold && ::isatty(2) == 1;
        if (show_progress) {
            options.progress = [&](std::uint64_t done) {
                std::fprintf(stderr, "\r%s %3d%%", member.name.c_str(), static_cast<int>(done * 100 / size));
            };
        }
        const pack::member_report report = builder.add(member, fd, size, options);
        if (show_progress) std::fprintf(stderr, "\r%*s\r", static_cast<int>(member.name.size()) + 5, "");
        if (s_.verbose) {
            const double ratio = report.size == 0 ? 100.0
                                                  : 100.0 * static_cast<double>(report.stored_size) /
                                                        static_cast<double>(report.size);
            std::printf("%-20s %10llu %10llu %6.1f%%\n", report.name.c_str(),
                        static_cast<unsigned long long>(report.size),
                        static_cast<unsigned long long>(report.stored_size), ratio);
        }
    }

private:
    const settings& s_;
};

// The stub installed with this program: tolsfx in the directory that holds
// the running tolpack, so that a package installed under any prefix (or
// moved) finds its own stub.
std::string installed_stub() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return TOLPACK_DEFAULT_STUB;
    const std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "tolsfx";
}

void copy_stub(const std::string& given, pack::output_file& out) {
    const std::string stub = given.empty() ? installed_stub() : given;
    const int fd = ::open(stub.c_str(), O_RDONLY);
    if (fd < 0) throw fatal_error("tolpack: cannot read the stub " + stub + ": " + reason() + "\n");
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } const close_at_end{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw fatal_error("tolpack: the stub " + stub + " is not a regular file\n");
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw fatal_error("tolpack: cannot read the stub " + stub + ": " + reason() + "\n");
        if (got == 0) break;
        out.write(buffer.data(), static_cast<std::size_t>(got));
    }
}

int pack_files(const settings& s) {
    std::vector<checked_input> inputs;
    for (const std::string& path : s.displays) inputs.push_back(check_input(path, s.keep_paths, true));
    for (const std::string& path : s.files) inputs.push_back(check_input(path, s.keep_paths, false));

    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, on_signal);

    const int fd = make_temporary(s.archive);
    pack::output_file out(fd, s.archive);
    if (s.self_extracting) copy_stub(s.stub, out);
    packer p(s);
    if (s.concatenated) {
        const int inner_fd = make_temporary(s.archive);
        {
            pack::output_file inner_out(inner_fd, s.archive);
            pack::archive_builder inner(inner_out, false);
            p.add_all(inner, inputs);
            inner.finish();
        }
        struct stat st {};
        if (::fstat(inner_fd, &st) != 0 || ::lseek(inner_fd, 0, SEEK_SET) != 0)
            throw fatal_error("tolpack: cannot write " + s.archive + ": " + reason() + "\n");
        pack::archive_builder outer(out, true);
        p.add(outer, {"Tolvane.cat", s.archive, inputs.front().member.time_stamp, false}, inner_fd,
              static_cast<std::uint64_t>(st.st_size));
        outer.finish();
        ::close(inner_fd);
    } else {
        pack::archive_builder builder(out, false);
        p.add_all(builder, inputs);
        builder.finish();
    }

    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = (s.self_extracting ? 0777 : 0666) & ~mask;
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
        throw fatal_error("tolpack: cannot write " + s.archive + ": " + reason() + "\n");
    if (::rename(temporary_names[0], s.archive.c_str()) != 0)
        throw fatal_error("tolpack: cannot write " + s.archive + ": " + reason() + "\n");
    // The archive is in place: only the inner archive's file is left to go.
    const bool inner_left = temporary_count == 2;
    temporary_count = 0;
    if (inner_left) ::unlink(temporary_names[1]);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("tolpack: cannot write standard output\n", stderr);
        return 1;
    }
    return 0;
}

int run(int argc, char** argv) {
    enum { stub_option = 1000, clear_option, help_option, version_option };
    static const option long_options[] = {
        {"paths", no_argument, nullptr, 'p'},
        {"store", no_argument, nullptr, 's'},
        {"display", required_argument, nullptr, 'd'},
        {"concatenated", no_argument, nullptr, 'C'},
        {"self-extracting", no_argument, nullptr, 'x'},
        {"stub", required_argument, nullptr, stub_option},
        {"clear", required_argument, nullptr, clear_option},
        {"jobs", required_argument, nullptr, 'j'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, help_option},
        {"version", no_argument, nullptr, version_option},
        {nullptr, 0, nullptr, 0},
    };
    settings s;
    bool stub_given = false;
    opterr = 0;
    int c;
    while ((c = ::getopt_long(argc, argv, ":psd:Cxj:v", long_options, nullptr)) != -1) {
        switch (c) {
        case 'p': s.keep_paths = true; break;
        case 's': s.store_only = true; break;
        case 'd': s.displays.emplace_back(optarg); break;
        case 'C': s.concatenated = true; break;
        case 'x': s.self_extracting = true; break;
        case 'v': s.verbose = true; break;
        case stub_option:
            s.stub = optarg;
            stub_given = true;
            break;
        case clear_option:
            if (!parse_clear(optarg, s.clear)) return usage_error("invalid clear policy '" + std::string(optarg) + "'");
            break;
        case 'j':
            if (!parse_jobs(optarg, s.jobs)) return usage_error("invalid job count '" + std::string(optarg) + "'");
            break;
        case help_option:
            std::fputs(usage_line, stdout);
            std::fputs(help_text, stdout);
            return 0;
        case version_option:
            std::fputs("tolpack (Tolvane) " TOLPACK_VERSION "\n", stdout);
            return 0;
        case ':': return usage_error("option '" + option_named(argv[optind - 1]) + "' needs an argument");
        default: return usage_error("unknown option '" + option_named(argv[optind - 1]) + "'");
        }
    }
    if (optind >= argc) return usage_error("missing archive name");
    s.archive = argv[optind++];
    for (; optind < argc; ++optind) s.files.emplace_back(argv[optind]);
    if (s.files.empty() && s.displays.empty()) return usage_error("no files to pack");
    if (stub_given && !s.self_extracting) return usage_error("--stub needs -x");
    return pack_files(s);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const fatal_error& e) {
        remove_temporaries();
        std::fputs(e.message().c_str(), stderr);
    } catch (const std::bad_alloc&) {
        remove_temporaries();
        std::fputs("tolpack: out of memory\n", stderr);
    }
    return 1;
}
