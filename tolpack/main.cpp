// tolpack: packs files into an archive that tolex, tolist and tolsfx read,
// plain, concatenated or self-extracting. The command line only: the work is
// pack/'s.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pack/inputs.h"
#include "pack/packer.h"
#include "platform/console.h"
#include "platform/fatal_error.h"
#include "platform/file.h"
#include "platform/shown_name.h"

// Where the build installs the stub; used only when the running program's
// own directory cannot be found.
#ifndef TOLPACK_DEFAULT_STUB
#define TOLPACK_DEFAULT_STUB "/usr/bin/tolsfx"
#endif
#ifndef TOLPACK_VERSION
#define TOLPACK_VERSION "1.02"
#endif

namespace {

namespace pack = tol::pack;

// Kept apart from the 1 that run returns for refusals, so a script can tell a mistyped command
// from a pack that failed.
constexpr int usage_exit = 2;

const char usage_line[] = "Usage: tolpack [OPTION]... ARCHIVE FILE...\n";

// A new option touches four places: this text, the short-option string in parse, the options_
// table and the switch.
const char help_text[] =
    "Packs FILEs into the Tolvane archive ARCHIVE, replacing an archive (or, with\n"
    "-f, any regular file) of that name.\n"
    "\n"
    "  -p, --paths            name members by the paths as given (default: their\n"
    "                         base names)\n"
    "  -r, --recursive        pack the regular files below a directory FILE, named\n"
    "                         by their paths below it, in sorted order\n"
    "      --files-from=LIST  also pack the files named in LIST, one a line\n"
    "                         ('-': standard input)\n"
    "      --null             names in LIST end with a NUL byte, not a line feed\n"
    "  -s, --store            store every file as it is, without compressing\n"
    "  -d, --display=FILE     add FILE as a display member, shown when unpacked;\n"
    "                         display members come first, in the order given\n"
    "  -C, --concatenated     write a concatenated archive\n"
    "  -x, --self-extracting  write a self-extracting file (the tolsfx stub first)\n"
    "      --stub=PATH        the stub for -x (default: the tolsfx beside tolpack)\n"
    "  -f, --force            replace ARCHIVE even when it is a file but no archive\n"
    "      --no-checksums     leave out the trailer of member checksums\n"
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
    // May be 0 when the count is unknown; the clamp below turns that into one thread.
    unsigned processors = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    // When the call fails, the hardware count stands. With 16 processors and a mask of 4 the
    // result is 4; with a mask of 12 it is 8.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::clamp(processors, 1u, 8u);
}

// Returns false and leaves the setting as it was when the text is neither a known word nor a
// positive decimal number.
bool parse_clear(std::string_view text, pack::clear_setting& setting) {
    if (text == "auto") setting = {pack::clear_policy::adaptive, 0};
    else if (text == "never") setting = {pack::clear_policy::never, 0};
    else if (text == "full") setting = {pack::clear_policy::when_full, 0};
    else {
        // Digits only, since strtoul would also take a sign or leading spaces. Nine digits at most
        // keeps the value, up to 999999999, within a 32-bit unsigned, so the cast below loses
        // nothing.
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const unsigned long n = std::strtoul(std::string(text).c_str(), nullptr, 10);
        if (n == 0) return false;
        setting = {pack::clear_policy::interval, static_cast<unsigned>(n)};
    }
    return true;
}

// Takes one or two digits with a value from 1 to most_jobs: "8" and "08" both give 8, while "0",
// "65" and "008" are refused and leave jobs unchanged.
bool parse_jobs(std::string_view text, unsigned& jobs) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const unsigned long n = std::strtoul(std::string(text).c_str(), nullptr, 10);
    if (n == 0 || n > most_jobs) return false;
    jobs = static_cast<unsigned>(n);
    return true;
}

// The stub installed with this program: tolsfx in the directory that holds
// the running tolpack, so that a package installed under any prefix (or
// moved), and the build tree, find their own stub. Without /proc the path
// the program was started by (AT_EXECFN) tells, its links resolved.
std::string installed_stub() {
    std::string self;
    std::vector<char> path(PATH_MAX);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and cuts a long path without an error, so a result that fills
    // the buffer counts as a failure and the other way is tried.
    if (n > 0 && static_cast<std::size_t>(n) < path.size()) {
        self.assign(path.data(), static_cast<std::size_t>(n));
    } else if (const auto started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); started != nullptr) {
        // realpath allocates its result with malloc, hence the free deleter. If it fails, the path
        // is used as it was given.
        const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(started, nullptr), &std::free);
        self = resolved ? resolved.get() : started;
    }
    if (self.empty()) return TOLPACK_DEFAULT_STUB;
    const std::size_t slash = self.rfind('/');
    // "/opt/bin/tolpack" gives "/opt/bin/tolsfx"; the slash is kept by the + 1. A path without a
    // slash gives a name relative to the current directory.
    return slash == std::string::npos ? "tolsfx" : self.substr(0, slash + 1) + "tolsfx";
}

// Reads a --files-from list whole: a file, or standard input for "-".
std::string read_list(const std::string& path) {
    // For "-" the owner holds -1, so descriptor 0 is used below without being owned here. O_NOCTTY
    // keeps a terminal named as the list from becoming the controlling one.
    const tol::unique_fd opened(path == "-" ? -1 : ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    const int fd = path == "-" ? 0 : opened.get();
    if (fd < 0) throw tol::fatal_error("tolpack: cannot read " + tol::shown_name(path) + ": " + std::strerror(errno) + "\n");
    // Read straight into the list's own room, which grows as it fills.
    std::string list;
    std::size_t used = 0;
    for (;;) {
        // Keeps at least 16 KiB free before every read: the size goes from 0 to 16384, then
        // doubles. With 1000 bytes used of 16384, only 15384 are free, so it grows to 32768. The
        // room is never zero, so a read of 0 bytes can only mean the end.
        if (list.size() - used < (1 << 14)) list.resize(std::max<std::size_t>(2 * list.size(), 1 << 14));
        const ssize_t got = ::read(fd, list.data() + used, list.size() - used);
        // A signal that interrupts the read before any data came is no error; the same read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw tol::fatal_error("tolpack: cannot read " + tol::shown_name(path) + ": " + std::strerror(errno) + "\n");
        // Cuts off the zero-filled room past the last byte read, which would otherwise reach
        // split_file_list as part of the list.
        if (got == 0) {
            list.resize(used);
            return list;
        }
        used += static_cast<std::size_t>(got);
    }
}

// One run of the command line: parse fills the request or settles the exit code, then the pack is
// planned and written. Parsing moves getopt's global optind, so an object serves a single run. It
// keeps a reference to the console, which must outlive it.
class command_line {
public:
    command_line(int argc, char** argv, const tol::console& io) : argc_(argc), argv_(argv), io_(io) {}

    int run(tol::process_console& process) {
        pack::pack_request request;
        // Set before parsing, so that -j overwrites it and its absence leaves the default.
        request.jobs = default_jobs();
        // Zero counts as an end too: --help and --version return it, and only -1 goes on to
        // packing.
        if (const int code = parse(request); code >= 0) return code;
        request.show_progress = ::isatty(2) == 1;
        pack::pack_plan plan = pack::plan_pack(request);
        // Notes are shown even when refusals follow. All refusals are printed before the run ends,
        // and write_archive is then never called.
        for (const std::string& line : plan.inputs.notes) io_.error(line);
        if (!plan.refusals.empty()) {
            for (const std::string& line : plan.refusals) io_.error(line);
            return 1;
        }
        pack::write_archive(request, plan, io_, [&] { process.check_output(); });
        return 0;
    }

private:
    // Returns the exit code instead of throwing, so that parse can report a mistake and leave in
    // one statement.
    int usage_error(const std::string& message) const {
        io_.error("tolpack: " + message + "\n");
        io_.error(usage_line);
        io_.error("Try 'tolpack --help' for more information.\n");
        return usage_exit;
    }

    // The option getopt_long stopped at, as it was typed: a short one by its
    // letter, a long one up to any '='.
    std::string typed_option(int before) const {
        // Within a cluster of short options getopt has not moved on yet.
        const char* argument = optind > before ? argv_[optind - 1] : argv_[optind];
        const std::string_view text = argument;
        // Tested before optopt, so a long option that shares a letter with a short one is still
        // shown in its long form. "--clear=5" becomes "--clear"; without an '=' the whole text is
        // kept.
        if (text.starts_with("--")) return std::string(text.substr(0, text.find('=')));
        // In a cluster such as "-vz" only the failing letter is named: "-z". The upper bound keeps
        // out the long-only codes, which start at 1000 and are no characters.
        if (optopt > 0 && optopt < 256) return std::string("-") + static_cast<char>(optopt);
        return std::string(text);
    }

    // Fills the request; returns the exit code when the run ends here, -1
    // when it goes on.
    int parse(pack::pack_request& request) {
        // Lists are only collected during the loop and read after it, because --null may come
        // after the --files-from it applies to.
        std::vector<std::string> lists;
        bool stub_given = false;
        bool null_separated = false;
        // Silences getopt's own messages; usage_error words them instead.
        opterr = 0;
        for (;;) {
            // Taken before the call, as typed_option compares it with the new optind to find the
            // argument that failed.
            const int before = optind;
            // The leading ':' makes a missing argument come back as ':' rather than '?', which
            // gives it a message of its own.
            const int c = ::getopt_long(argc_, argv_, ":prsd:Cxfj:v", options_, nullptr);
            if (c == -1) break;
            switch (c) {
            case 'p': request.inputs.keep_paths = true; break;
            case 'r': request.inputs.recursive = true; break;
            case 's': request.store_only = true; break;
            case 'd': request.inputs.displays.emplace_back(optarg); break;
            case 'C': request.inputs.concatenated = true; break;
            case 'x': request.self_extracting = true; break;
            case 'f': request.force = true; break;
            case 'v': request.verbose = true; break;
            case files_from_option: lists.emplace_back(optarg); break;
            case null_option: null_separated = true; break;
            case no_checksums_option: request.checksums = false; break;
            case stub_option:
                request.stub = optarg;
                stub_given = true;
                break;
            case clear_option:
                if (!parse_clear(optarg, request.clear))
                    return usage_error("invalid clear policy '" + tol::shown_name(optarg) + "'");
                break;
            case 'j':
                if (!parse_jobs(optarg, request.jobs))
                    return usage_error("invalid job count '" + tol::shown_name(optarg) + "'");
                break;
            // Ends the run at once, so later arguments are not looked at, while a bad option
            // before it has already been reported.
            case help_option:
                io_.out.print(usage_line);
                io_.out.print(help_text);
                return 0;
            case version_option:
                io_.out.print("tolpack (Tolvane) " TOLPACK_VERSION "\n");
                return 0;
            case ':': return usage_error("option '" + tol::shown_name(typed_option(before)) + "' needs an argument");
            default: return usage_error("unknown option '" + tol::shown_name(typed_option(before)) + "'");
            }
        }
        // By default getopt_long has moved the operands behind the options by now, so "out.tol
        // a.txt -v" still has out.tol as the archive and a.txt as a file.
        if (optind >= argc_) return usage_error("missing archive name");
        request.archive = argv_[optind++];
        for (; optind < argc_; ++optind) request.inputs.files.emplace_back(argv_[optind]);
        // Checked only after the loop, since --stub may be typed before -x. Both checks come
        // before any list is read, so a usage mistake does not consume standard input.
        if (stub_given && !request.self_extracting) return usage_error("--stub needs -x");
        if (null_separated && lists.empty()) return usage_error("--null needs --files-from");
        // The names of the lists come first, in the order the lists were given.
        std::vector<std::string> listed;
        for (const std::string& list : lists)
            for (std::string& name : pack::split_file_list(read_list(list), null_separated))
                listed.push_back(std::move(name));
        // With a list holding a and b and an operand c, the order is a, b, c.
        request.inputs.files.insert(request.inputs.files.begin(), listed.begin(), listed.end());
        // A list that turns out empty is not a usage error: naming one is enough to pass here, and
        // planning goes on with no files.
        if (request.inputs.files.empty() && request.inputs.displays.empty() && lists.empty())
            return usage_error("no files to pack");
        if (!stub_given) request.stub = installed_stub();
        return -1;
    }

    enum {
        // Starts above every character code, so a long-only option can never be taken for a short
        // one in the switch.
        stub_option = 1000,
        clear_option,
        files_from_option,
        null_option,
        no_checksums_option,
        help_option,
        version_option
    };
    // With a null flag pointer getopt_long returns the last field, so a long option given a letter
    // here runs the same case as the short one. The zeroed entry ends the table and must stay
    // last.
    static constexpr option options_[] = {
        {"paths", no_argument, nullptr, 'p'},
        {"recursive", no_argument, nullptr, 'r'},
        {"files-from", required_argument, nullptr, files_from_option},
        {"null", no_argument, nullptr, null_option},
        {"store", no_argument, nullptr, 's'},
        {"display", required_argument, nullptr, 'd'},
        {"concatenated", no_argument, nullptr, 'C'},
        {"self-extracting", no_argument, nullptr, 'x'},
        {"stub", required_argument, nullptr, stub_option},
        {"force", no_argument, nullptr, 'f'},
        {"no-checksums", no_argument, nullptr, no_checksums_option},
        {"clear", required_argument, nullptr, clear_option},
        {"jobs", required_argument, nullptr, 'j'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, help_option},
        {"version", no_argument, nullptr, version_option},
        {nullptr, 0, nullptr, 0},
    };

    int argc_;
    char** argv_;
    const tol::console& io_;
};

}  // namespace

int main(int argc, char** argv) {
    // The console holds standard output's buffer: on the heap, so that a
    // small stack (ulimit -s) is enough.
    const auto process = std::make_unique<tol::process_console>(
        tol::console_style{false, "tolpack: out of memory\n", "tolpack: cannot write standard output\n"});
    return process->run([&](const tol::console& io) { return command_line(argc, argv, io).run(*process); });
}
