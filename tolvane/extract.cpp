#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/member_file.h"
#include "tolvane/archive_file.h"
#include "tolvane/commands.h"
#include "tolvane/directory_writer.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

// A line on standard error that says how far a long run is, redrawn a few
// times a second; only on a terminal.
class progress_line {
public:
    explicit progress_line(bool on) : on_(on) {}
    ~progress_line() { clear(); }

    void show(const std::string& name, std::uint64_t bytes) {
        if (!on_) return;
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        if (start_ms_ < 0) start_ms_ = ms;
        // A short run shows nothing.
        if (ms - start_ms_ < 1000 || ms - last_ms_ < 250) return;
        last_ms_ = ms;
        char text[64];
        std::snprintf(text, sizeof text, " %" PRIu64 " MiB", bytes >> 20);
        const std::string line = "\rtolvane: " + shown(name).substr(0, 50) + text + "\033[K";
        (void)write_all(2, line.data(), line.size());
        drawn_ = true;
    }
    void clear() {
        if (!drawn_) return;
        (void)write_all(2, "\r\033[K", 4);
        drawn_ = false;
    }

private:
    bool on_;
    bool drawn_ = false;
    std::int64_t start_ms_ = -1, last_ms_ = 0;
};

// Whether the name matches one of the patterns (every name when there are
// none); each pattern that matched is marked in `used`.
bool matches(const std::vector<std::string>& patterns, const std::string& name, std::vector<bool>& used) {
    if (patterns.empty()) return true;
    bool any = false;
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (::fnmatch(patterns[i].c_str(), name.c_str(), FNM_CASEFOLD) == 0) any = used[i] = true;
    return any;
}

std::string lower(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Asks on the terminal whether to replace an existing file.
bool confirm(const std::string& shown_name) {
    const std::string prompt = "tolvane: replace " + shown_name + "? [y/N] ";
    (void)write_all(2, prompt.data(), prompt.size());
    std::string answer;
    char c;
    while (true) {
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        answer.push_back(c);
    }
    return answer == "y" || answer == "Y" || answer == "yes";
}

class extraction {
public:
    extraction(const settings& s, output& out, const name_charset& charset)
        : s_(s), out_(out), charset_(charset), progress_(::isatty(2) == 1 && !s.to_stdout) {
        const bool terminals = ::isatty(0) == 1 && ::isatty(2) == 1;
        policy_ = s.overwrite.value_or(terminals ? overwrite_policy::ask : overwrite_policy::never);
        // Nobody is asked without a terminal to answer on.
        if (policy_ == overwrite_policy::ask && !terminals) policy_ = overwrite_policy::never;
    }

    int run(const std::string& path);

private:
    enum class outcome { done, stop };

    void report(const std::string& message) {
        progress_.clear();
        say(message);
    }
    outcome display(const tolvane_entry& e, const std::string& name);
    outcome to_stdout(const std::string& name);
    outcome streamed(const std::string& name, tolvane_status status, bool over_limit);
    outcome to_file(const tolvane_entry& e, const std::string& name);
    // Renames the member's file into place under the overwrite policy; the
    // name it got (NAME.1, ... when renamed).
    bool commit(const directory_writer::place& where, const std::string& leaf, bool replace, std::string& final_leaf);
    // Reads the member to its end through `sink` (false: the write failed),
    // within the output limit; the library's status at the end.
    template <typename Sink>
    tolvane_status copy(const std::string& name, Sink&& sink, bool& over_limit, bool& write_failed);
    bool within_limit(std::size_t more) const {
        return !s_.max_output || written_ + more <= *s_.max_output;
    }
    void limit_reached(const std::string& name, const char* what) {
        char text[96];
        std::snprintf(text, sizeof text, ": passes the output limit of %" PRIu64 " bytes, %s", *s_.max_output, what);
        report(shown(name) + text);
    }

    const settings& s_;
    output& out_;
    const name_charset& charset_;
    progress_line progress_;
    overwrite_policy policy_;
    directory_writer writer_;
    tolvane_reader* reader_ = nullptr;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

template <typename Sink>
tolvane_status extraction::copy(const std::string& name, Sink&& sink, bool& over_limit, bool& write_failed) {
    over_limit = write_failed = false;
    while (true) {
        // The bytes where the reader holds them: no copy on the way to the file.
        const void* block = nullptr;
        std::size_t got = 0;
        const tolvane_status status = tolvane_read_block(reader_, &block, &got);
        if (got > 0) {
            if (!within_limit(got)) {
                over_limit = true;
                return TOLVANE_LIMIT;
            }
            if (!sink(static_cast<const unsigned char*>(block), got)) {
                write_failed = true;
                return TOLVANE_IO;
            }
            written_ += got;
            progress_.show(name, written_);
        }
        if (status != TOLVANE_OK || got == 0) return status;
    }
}

extraction::outcome extraction::display(const tolvane_entry&, const std::string& name) {
    // DOS texts end their lines in CR LF; the terminal gets LF alone.
    bool cr = false;
    bool over_limit, write_failed;
    const tolvane_status status = copy(
        name,
        [&](const unsigned char* data, std::size_t size) {
            std::size_t from = 0;
            for (std::size_t i = 0; i < size; ++i) {
                if (cr && data[i] != '\n') out_.write("\r", 1);
                if (data[i] == '\r') {
                    out_.write(data + from, i - from);
                    from = i + 1;
                    cr = true;
                } else {
                    cr = false;
                }
            }
            out_.write(data + from, size - from);
            return true;
        },
        over_limit, write_failed);
    if (cr) out_.write("\r", 1);
    return streamed(name, status, over_limit);
}

// How a member shown or written to standard output ended: cut at the limit,
// damaged (the run goes on under --salvage) or whole.
extraction::outcome extraction::streamed(const std::string& name, tolvane_status status, bool over_limit) {
    if (over_limit) {
        limit_reached(name, "stopped");
        failed_ = true;
        return outcome::stop;
    }
    if (status != TOLVANE_OK) {
        report(shown(name) + ": damaged: " + tolvane_error(reader_));
        failed_ = true;
        return s_.salvage ? outcome::done : outcome::stop;
    }
    return outcome::done;
}

extraction::outcome extraction::to_stdout(const std::string& name) {
    bool over_limit, write_failed;
    const tolvane_status status = copy(
        name,
        [&](const unsigned char* data, std::size_t size) {
            out_.write(data, size);
            return true;
        },
        over_limit, write_failed);
    return streamed(name, status, over_limit);
}

extraction::outcome extraction::to_file(const tolvane_entry& e, const std::string& name) {
    if (const std::string why = directory_writer::unsafe_reason(name); !why.empty()) {
        report(shown(name) + ": skipped: " + why);
        return outcome::done;
    }
    const directory_writer::place where = writer_.locate(directory_writer::components(name));
    if (!where.error.empty()) {
        const bool link = where.error.find("symbolic link") != std::string::npos;
        report(shown(name) + (link ? ": skipped: " : ": ") + where.error);
        // A link in the way is refused, as an unsafe name is; anything else is a failure.
        if (!link) failed_ = true;
        return outcome::done;
    }

    // Most members are new: one call creates the file under its own name.
    bool replace = false;
    std::string leaf = where.leaf;
    int fd = writer_.create_new(where, leaf);
    if (fd < 0 && errno == EEXIST) {
        // What is there decides before anything is decoded.
        switch (writer_.probe(where, leaf)) {
        case directory_writer::existing::none: break;
        case directory_writer::existing::directory:
            report(shown(name) + ": a directory is in the way");
            failed_ = true;
            return outcome::done;
        case directory_writer::existing::archive:
            if (policy_ != overwrite_policy::rename) {
                report(shown(name) + ": skipped: it is the archive being read");
                return outcome::done;
            }
            break;
        case directory_writer::existing::file:
            if (policy_ == overwrite_policy::never) {
                report(shown(name) + ": exists, kept");
                return outcome::done;
            }
            if (policy_ == overwrite_policy::ask) {
                progress_.clear();
                if (!confirm(shown(name))) return outcome::done;
            }
            replace = policy_ != overwrite_policy::rename;
            break;
        }
        // Written beside it and renamed over it when whole.
        fd = writer_.create_temporary(where);
    }
    if (fd < 0) {
        report(shown(name) + ": cannot create a file: " + std::strerror(errno));
        failed_ = true;
        return outcome::stop;
    }
    int write_error = 0;
    bool over_limit, write_failed;
    const tolvane_status status = copy(
        name,
        [&](const unsigned char* data, std::size_t size) {
            if (write_all(fd, data, size)) return true;
            write_error = errno;
            return false;
        },
        over_limit, write_failed);
    if (over_limit) {
        writer_.discard();
        limit_reached(name, "removed");
        failed_ = true;
        return outcome::stop;
    }
    if (write_failed) {
        writer_.discard();
        report("cannot write " + shown(name) + ": " + std::strerror(write_error ? write_error : ENOSPC));
        failed_ = true;
        return outcome::stop;
    }
    const bool damaged = status != TOLVANE_OK;
    if (!damaged) {
        if (s_.times) {
            const struct timespec times[2] = {{static_cast<time_t>(e.time_stamp), 0},
                                              {static_cast<time_t>(e.time_stamp), 0}};
            (void)::futimens(fd, times);
        }
        std::string final_leaf;
        if (commit(where, leaf, replace, final_leaf)) return outcome::done;
        const int error = errno;
        writer_.discard();
        if (error == EEXIST) {
            report(shown(name) + ": exists, kept");
            return outcome::done;
        }
        report("cannot write " + shown(name) + ": " + std::strerror(error));
        failed_ = true;
        return outcome::stop;
    }

    failed_ = true;
    std::string message = shown(name) + ": damaged: " + tolvane_error(reader_);
    if (!s_.salvage) {
        writer_.discard();
        report(message);
        return outcome::stop;
    }
    // The start of a damaged member goes under NAME.partial, by the same policy as a whole one.
    leaf += ".partial";
    const std::string partial = shown(name + ".partial");
    replace = policy_ == overwrite_policy::always;
    bool keep = true;
    switch (writer_.probe(where, leaf)) {
    case directory_writer::existing::none: break;
    case directory_writer::existing::archive:
        keep = policy_ == overwrite_policy::rename;
        if (!keep) message += "; nothing kept: " + partial + " is the archive being read";
        break;
    case directory_writer::existing::directory:
        keep = false;
        message += "; nothing kept: a directory is in the way of " + partial;
        break;
    case directory_writer::existing::file:
        if (policy_ == overwrite_policy::ask) {
            progress_.clear();
            say(message);
            message.clear();
            keep = replace = confirm(partial);
        } else {
            keep = policy_ != overwrite_policy::never;
        }
        if (!keep) message += (message.empty() ? shown(name) + ": " : "; ") + partial + " exists, kept";
        break;
    }
    std::string final_leaf;
    if (keep && commit(where, leaf, replace, final_leaf)) {
        char text[96];
        std::snprintf(text, sizeof text, "%sits first %" PRIu64 " bytes kept as ", message.empty() ? "" : "; ",
                      tolvane_member_position(reader_));
        const std::size_t cut = name.size() - where.leaf.size();
        message = (message.empty() ? shown(name) + ": " : message) + text + shown(name.substr(0, cut) + final_leaf);
    } else if (keep) {
        message += std::string("; nothing kept: ") + std::strerror(errno);
    }
    writer_.discard();
    report(message);
    return outcome::done;
}

bool extraction::commit(const directory_writer::place& where, const std::string& leaf, bool replace,
                        std::string& final_leaf) {
    final_leaf = leaf;
    if (policy_ != overwrite_policy::rename || replace) return writer_.commit(where, leaf, replace);
    if (writer_.commit(where, leaf, false)) return true;
    // NAME.1, NAME.2, ...: the first that nothing is called yet.
    for (unsigned n = 1; errno == EEXIST && n < 100000; ++n) {
        final_leaf = leaf + "." + std::to_string(n);
        if (writer_.commit(where, final_leaf, false)) return true;
    }
    return false;
}

int extraction::run(const std::string& path) {
    archive_file file;
    if (const std::string failure = file.open(path, s_.offset, s_.max_output); !failure.empty()) {
        say(failure);
        return 1;
    }
    reader_ = file.reader();
    tolvane_set_verify(reader_, 1);
    if (!s_.to_stdout) {
        if (const std::string failure = writer_.open(s_.directory); !failure.empty()) {
            say("cannot open directory " + shown(s_.directory) + ": " + failure);
            return 1;
        }
        writer_.protect(file.device(), file.inode());
    }

    tolvane_entry e;
    tolvane_status status;
    std::vector<bool> used(s_.patterns.size());
    while ((status = tolvane_next(reader_, &e)) == TOLVANE_OK) {
        std::string name = charset_.convert(name_bytes(e));
        if (!matches(s_.patterns, name, used)) continue;
        if (s_.lowercase) name = lower(std::move(name));
        outcome next;
        if (e.kind == TOLVANE_DISPLAY)
            next = display(e, name);
        else if (s_.to_stdout)
            next = to_stdout(name);
        else
            next = to_file(e, name);
        if (next == outcome::stop) break;
    }
    if (status != TOLVANE_OK && status != TOLVANE_END) {
        report(shown(path) + ": " + tolvane_error(reader_));
        failed_ = true;
    }
    progress_.clear();
    // A pattern that selected nothing is likely mistyped; it is said, and is no failure.
    if (status == TOLVANE_END)
        for (std::size_t i = 0; i < used.size(); ++i)
            if (!used[i]) say("no member matches '" + shown(s_.patterns[i]) + "'");
    return failed_ ? 1 : 0;
}

}  // namespace

int run_extract(const settings& s, output& out) {
    const auto charset = open_charset_or_say(s.charset);
    if (!charset) return usage_exit;
    extraction run(s, out, *charset);
    return run.run(s.files.front());
}

}  // namespace tolvane
