#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/destination.h"
#include "platform/system.h"
#include "tolvane/archive_file.h"
#include "tolvane/charset_detect.h"
#include "tolvane/commands.h"
#include "tolvane/member_selection.h"
#include "tolvane/progress_line.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

// Changes ASCII letters alone, so the bytes of longer UTF-8 sequences stay intact.
std::string lower(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Asks on the terminal whether to replace an existing file.
bool confirm(const tol::console& io, const std::string& shown_name) {
    io.error(std::string(io.prefix) + "replace " + shown_name + "? [y/N] ");
    std::string answer;
    unsigned char c;
    while (io.in.read(&c, 1) == 1 && c != '\n') answer.push_back(static_cast<char>(c));
    return answer == "y" || answer == "Y" || answer == "yes";
}

class extraction {
public:
    extraction(const settings& s, const tol::console& io, const name_charset& charset)
        : s_(s), io_(io), charset_(charset), progress_(io, ::isatty(2) == 1 && !s.to_stdout) {
        const bool terminals = ::isatty(0) == 1 && ::isatty(2) == 1;
        policy_ = s.overwrite.value_or(terminals ? overwrite_policy::ask : overwrite_policy::never);
        // Nobody is asked without a terminal to answer on.
        if (policy_ == overwrite_policy::ask && !terminals) policy_ = overwrite_policy::never;
    }

    int run(const std::string& path);

private:
    // A member written to a file from an archive read forward: its trailer
    // check is still to come, and may undo the file.
    struct written_member {
        std::uint64_t index;     // in archive order
        std::string name;        // as messages show it, unshown
        std::string path;        // relative to the destination, '/' separated; "": standard output
        tol::file_identity id;   // the file written, so that nothing else is touched
    };
    void undo_late_mismatches();

    enum class outcome { done, stop };

    void report(const std::string& message) {
        progress_.clear();
        // Escaped whole: the library's text may hold a byte of the archive.
        io_.say(shown(message));
    }
    outcome display(const tolvane_entry& e, const std::string& name);
    outcome to_stdout(const std::string& name);
    outcome streamed(const std::string& name, tolvane_status status, bool over_limit);
    outcome to_file(const tolvane_entry& e, const std::string& name);
    // The file just committed as `final_leaf`: said when it is not the
    // member's own name, and remembered while the trailer is still to come.
    void written(const std::string& name, const std::string& path, const char* leaf, const std::string& final_leaf,
                 const tol::file_identity& id);
    // Renames the member's file into place under the overwrite policy; the
    // name it got (NAME.1, ... when renamed). `key` names the place the
    // numbering is of (the member's path).
    bool commit(const std::string& key, const std::string& leaf, bool replace, std::string& final_leaf);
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
    const tol::console& io_;
    const name_charset& charset_;
    progress_line progress_;
    overwrite_policy policy_;
    tol::destination_directory destination_;
    tol::pending_file file_;  // the member's file while it is written
    tolvane_reader* reader_ = nullptr;
    std::uint64_t written_ = 0;
    std::uint64_t member_written_ = 0;  // of the member at hand
    std::uint64_t index_ = 0;           // of the entry at hand, in archive order
    bool forward_only_ = false;         // the archive is read forward: its trailer comes last
    std::vector<written_member> pending_check_;
    // --overwrite=rename: the next number to try for each name, so that a
    // thousand members of one name cost no more than one each.
    std::unordered_map<std::string, unsigned> next_number_;
    bool failed_ = false;
};

template <typename Sink>
tolvane_status extraction::copy(const std::string& name, Sink&& sink, bool& over_limit, bool& write_failed) {
    over_limit = write_failed = false;
    member_written_ = 0;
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
            member_written_ += got;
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
                if (cr && data[i] != '\n') io_.out.put('\r');
                if (data[i] == '\r') {
                    io_.out.write(data + from, i - from);
                    from = i + 1;
                    cr = true;
                } else {
                    cr = false;
                }
            }
            io_.out.write(data + from, size - from);
            return true;
        },
        over_limit, write_failed);
    if (cr) io_.out.put('\r');
    return streamed(name, status, over_limit);
}

// How a member shown or written to standard output ended: cut at the limit,
// damaged (the run goes on under --salvage) or whole.
extraction::outcome extraction::streamed(const std::string& name, tolvane_status status, bool over_limit) {
    // The limit ends the run even under --salvage, unlike damage. What was already written to
    // standard output cannot be taken back in either case.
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
            io_.out.write(data, size);
            return true;
        },
        over_limit, write_failed);
    return streamed(name, status, over_limit);
}

extraction::outcome extraction::to_file(const tolvane_entry& e, const std::string& name) {
    if (const char* why = tol::unsafe_member_name(name)) {
        report(shown(name) + ": skipped: " + why);
        return outcome::done;
    }
    // A '\' leads to a directory as '/' does.
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    tol::member_place where;
    switch (where.open(destination_, path.c_str())) {
    case tol::refusal::none: break;
    case tol::refusal::through_link:
        // Refused, as an unsafe name is.
        report(shown(name) + ": skipped: its directory " + shown(where.component()) + " is a symbolic link");
        return outcome::done;
    case tol::refusal::cannot_create:
    case tol::refusal::cannot_open:
        report(shown(name) + (where.state() == tol::refusal::cannot_create ? ": cannot create" : ": cannot open") +
               " directory " + shown(where.component()) + ": " + std::strerror(where.error()));
        failed_ = true;
        return outcome::done;
    }

    // The file being written never outlives the place's descriptor, which
    // its name is relative to: on any way out, an exception's included,
    // what is not committed goes.
    struct discard_at_exit {
        tol::pending_file& file;
        ~discard_at_exit() { file.discard(); }
    } pending{file_};

    // Most members are new: one call creates the file under its own name.
    bool replace = false;
    std::string leaf = where.leaf();
    int fd = file_.create(where, leaf.c_str());
    if (fd < 0 && errno == EEXIST) {
        // What is there decides before anything is decoded.
        switch (where.probe(leaf.c_str())) {
        case tol::existing::none: break;
        case tol::existing::directory:
            report(shown(name) + ": a directory is in the way");
            failed_ = true;
            return outcome::done;
        case tol::existing::protected_file:
            if (policy_ != overwrite_policy::rename) {
                report(shown(name) + ": skipped: it is the archive being read");
                return outcome::done;
            }
            break;
        case tol::existing::file:
            if (policy_ == overwrite_policy::never) {
                report(shown(name) + ": exists, kept");
                return outcome::done;
            }
            if (policy_ == overwrite_policy::ask) {
                progress_.clear();
                if (!confirm(io_, shown(name))) return outcome::done;
            }
            replace = policy_ != overwrite_policy::rename;
            break;
        }
        // Written beside it and renamed over it when whole.
        fd = file_.create_temporary(where);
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
            if (tol::write_all(fd, data, size)) return true;
            write_error = errno;
            return false;
        },
        over_limit, write_failed);
    if (over_limit) {
        file_.discard();
        limit_reached(name, "removed");
        failed_ = true;
        return outcome::stop;
    }
    if (write_failed) {
        file_.discard();
        report("cannot write " + shown(name) + ": " + std::strerror(write_error ? write_error : ENOSPC));
        failed_ = true;
        return outcome::stop;
    }
    const bool damaged = status != TOLVANE_OK;
    if (!damaged) {
        if (s_.times) tol::restore_file_time(fd, e.time_stamp);
        // Read forward, the file may have to be undone: which file it is.
        const std::optional<tol::file_identity> id = forward_only_ ? tol::identity_of(fd) : std::nullopt;
        std::string final_leaf;
        if (commit(path, leaf, replace, final_leaf)) {
            written(name, path, where.leaf(), final_leaf, id.value_or(tol::file_identity{}));
            return outcome::done;
        }
        const int error = errno;
        file_.discard();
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
        file_.discard();
        report(message);
        return outcome::stop;
    }
    // The start of a damaged member goes under NAME.partial, by the same policy as a whole one.
    leaf += ".partial";
    const std::string partial = shown(name + ".partial");
    replace = policy_ == overwrite_policy::always;
    bool keep = true;
    switch (where.probe(leaf.c_str())) {
    case tol::existing::none: break;
    case tol::existing::protected_file:
        keep = policy_ == overwrite_policy::rename;
        if (!keep) message += "; nothing kept: " + partial + " is the archive being read";
        break;
    case tol::existing::directory:
        keep = false;
        message += "; nothing kept: a directory is in the way of " + partial;
        break;
    case tol::existing::file:
        if (policy_ == overwrite_policy::ask) {
            progress_.clear();
            io_.say(message);
            message.clear();
            keep = replace = confirm(io_, partial);
        } else {
            keep = policy_ != overwrite_policy::never;
        }
        if (!keep) message += (message.empty() ? shown(name) + ": " : "; ") + partial + " exists, kept";
        break;
    }
    std::string final_leaf;
    if (keep && commit(path + ".partial", leaf, replace, final_leaf)) {
        char text[96];
        std::snprintf(text, sizeof text, "%sits first %" PRIu64 " bytes kept as ", message.empty() ? "" : "; ",
                      member_written_);
        const std::size_t cut = name.size() - std::strlen(where.leaf());
        message = (message.empty() ? shown(name) + ": " : message) + text + shown(name.substr(0, cut) + final_leaf);
    } else if (keep) {
        message += std::string("; nothing kept: ") + std::strerror(errno);
    }
    file_.discard();
    report(message);
    return outcome::done;
}

bool extraction::commit(const std::string& key, const std::string& leaf, bool replace, std::string& final_leaf) {
    final_leaf = leaf;
    if (policy_ != overwrite_policy::rename || replace) return file_.commit(leaf.c_str(), replace);
    if (file_.commit(leaf.c_str(), false)) return true;
    // NAME.1, NAME.2, ...: the first that nothing is called yet, from where
    // the last member of this name stopped; names already there are passed
    // over once.
    unsigned& next = next_number_.try_emplace(key, 1u).first->second;
    for (; errno == EEXIST && next < 4000000000u; ++next) {
        final_leaf = leaf + "." + std::to_string(next);
        if (file_.commit(final_leaf.c_str(), false)) {
            ++next;
            return true;
        }
    }
    return false;
}

void extraction::written(const std::string& name, const std::string& path, const char* leaf,
                         const std::string& final_leaf, const tol::file_identity& id) {
    const std::size_t cut = path.size() - std::strlen(leaf);
    if (final_leaf != leaf) report(shown(name) + " extracted as " + shown(name.substr(0, cut) + final_leaf));
    if (forward_only_) pending_check_.push_back({index_, name, path.substr(0, cut) + final_leaf, id});
}

// Read forward, the trailer is checked after the last member: each member
// it finds damaged is named, and its file removed, or with --salvage kept
// as NAME.partial.
void extraction::undo_late_mismatches() {
    std::size_t next = 0;
    for (std::size_t i = 0;; ++i) {
        std::uint64_t index;
        if (tolvane_get_late_mismatch(reader_, i, &index) != TOLVANE_OK) break;
        const char* const why = ": damaged: its CRC-32 differs from the integrity trailer's";
        std::string message = "member " + std::to_string(index + 1) + why;
        while (next < pending_check_.size() && pending_check_[next].index < index) ++next;
        if (next < pending_check_.size() && pending_check_[next].index == index) {
            const written_member& m = pending_check_[next];
            message = shown(m.name) + why;
            if (m.path.empty()) {
                report(message + "; it went to standard output");
                failed_ = true;
                continue;
            }
            tol::member_place where;
            struct stat st;
            const bool ours = where.open(destination_, m.path.c_str(), true) == tol::refusal::none &&
                              ::fstatat(where.dir(), where.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              tol::file_identity{static_cast<std::uint64_t>(st.st_dev),
                                                 static_cast<std::uint64_t>(st.st_ino)} == m.id;
            const std::string partial = std::string(where.leaf()) + ".partial";
            if (!ours) {
                message += "; " + shown(m.path) + " is no longer the file written, left alone";
            } else if (s_.salvage &&
                       ::renameat2(where.dir(), where.leaf(), where.dir(), partial.c_str(), RENAME_NOREPLACE) == 0) {
                message += "; kept as " + shown(m.path + ".partial");
            } else {
                (void)::unlinkat(where.dir(), where.leaf(), 0);
                message += s_.salvage ? "; removed: " + shown(m.path + ".partial") + " exists" : "; removed";
            }
        }
        report(message);
        failed_ = true;
    }
}

int extraction::run(const std::string& path) {
    archive_file file;
    if (const std::string failure = file.open(path, s_.offset, s_.max_output); !failure.empty()) {
        io_.say(failure);
        return 1;
    }
    reader_ = file.reader();
    tolvane_set_verify(reader_, 1);
    if (!s_.to_stdout) {
        if (const int error = destination_.open(s_.directory.c_str()); error != 0) {
            io_.say("cannot open directory " + shown(s_.directory) + ": " + std::strerror(error));
            return 1;
        }
        destination_.protect({file.device(), file.inode()});
    }
    forward_only_ = file.forward_only() || (::lseek(file.fd(), 0, SEEK_CUR) < 0 && errno == ESPIPE);

    tolvane_entry e;
    tolvane_status status;
    member_selection selection(s_.patterns);
    for (index_ = 0; (status = tolvane_next(reader_, &e)) == TOLVANE_OK; ++index_) {
        std::string name = charset_.convert(name_bytes(e));
        if (!selection.selects(name)) continue;
        if (s_.lowercase) name = lower(std::move(name));
        outcome next;
        const bool shown_only = e.kind == TOLVANE_DISPLAY || s_.to_stdout;
        if (e.kind == TOLVANE_DISPLAY)
            next = display(e, name);
        else if (s_.to_stdout)
            next = to_stdout(name);
        else
            next = to_file(e, name);
        // What went to standard output cannot be undone, only named.
        if (shown_only && forward_only_) pending_check_.push_back({index_, name, "", {}});
        if (next == outcome::stop) break;
    }
    if (status == TOLVANE_CHECKSUM && forward_only_) {
        undo_late_mismatches();
    } else if (status != TOLVANE_OK && status != TOLVANE_END) {
        report(shown(path) + ": " + tolvane_error(reader_));
        failed_ = true;
    }
    progress_.clear();
    // A pattern that selected nothing is likely mistyped: the run says so and fails, as list and test do.
    if (status == TOLVANE_END)
        for (const std::string& message : selection.unmatched_messages(shown(path))) {
            io_.say(message);
            failed_ = true;
        }
    return failed_ ? 1 : 0;
}

}  // namespace

int run_extract(const settings& s, const tol::console& io) {
    std::optional<name_charset> charset;
    if (s.charset == "auto") {
        const auto chosen = detect_charset_or_say(io, s.files.front(), s.offset);
        if (!chosen) return 1;
        charset = name_charset::open(*chosen);
    } else if (!(charset = open_charset_or_say(io, s.charset))) {
        return usage_exit;
    }
    extraction run(s, io, *charset);
    return run.run(s.files.front());
}

}  // namespace tolvane
