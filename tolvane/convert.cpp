// tolvane convert: an archive's members into a zip or tar file, written by
// libarchive, under the same name rules as extraction.
#include "tolvane/convert.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "platform/destination.h"
#include "platform/signal_cleanup.h"
#include "tolvane/archive_file.h"
#include "tolvane/charset.h"
#include "tolvane/charset_detect.h"
#include "tolvane/commands.h"
#include "tolvane/progress_line.h"

namespace tolvane {

convert_format convert_format_for(std::string_view to, std::string_view out) {
    if (to == "tar") return convert_format::tar;
    if (to == "zip") return convert_format::zip;
    if (out.size() >= 4) {
        std::string extension(out.substr(out.size() - 4));
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (extension == ".tar") return convert_format::tar;
    }
    return convert_format::zip;
}

std::string default_convert_output(std::string_view file, convert_format format) {
    const std::size_t slash = file.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    return std::string(base) + (format == convert_format::tar ? ".tar" : ".zip");
}

namespace {

// A member's name as the output holds it: '\\' as '/', and no empty or "."
// components.
std::string output_name(std::string_view name) {
    std::string out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && name[end] != '/' && name[end] != '\\') ++end;
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = end + 1;
    }
    return valid_utf8(out);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Bytes for the output file, gathered into large writes (the first
// failure's errno is kept and nothing more is written), or for standard
// output, whose stream the console buffers and checks.
class gathered_output {
public:
    gathered_output(int fd, tol::out_stream& standard_output) : fd_(fd), standard_output_(standard_output) {
        if (fd_ >= 0) buffer_.reserve(capacity);
    }
    bool write(const void* data, std::size_t size) {
        if (fd_ < 0) {
            standard_output_.write(static_cast<const unsigned char*>(data), size);
            return true;
        }
        if (error_ != 0) return false;
        if (buffer_.size() + size > capacity && !flush()) return false;
        if (size >= capacity) return put(data, size);
        const auto* p = static_cast<const unsigned char*>(data);
        buffer_.insert(buffer_.end(), p, p + size);
        return true;
    }
    bool flush() {
        if (fd_ < 0) {
            standard_output_.flush();
            return true;
        }
        if (error_ != 0) return false;
        const bool ok = put(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }
    int error() const { return error_; }
    int fd() const { return fd_; }
    void fail(int error) { error_ = error; }

private:
    static constexpr std::size_t capacity = 256 * 1024;
    bool put(const void* data, std::size_t size) {
        if (tol::write_all(fd_, data, size)) return true;
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    int fd_;
    tol::out_stream& standard_output_;
    int error_ = 0;
    std::vector<unsigned char> buffer_;
};

// One member's bytes held until their number is known (a tar header comes
// before them): in memory up to a bound, beyond it in one unnamed temporary
// file that serves the whole run and holds only the member at hand.
class member_spool {
public:
    explicit member_spool(std::string directory) : directory_(std::move(directory)) {}
    ~member_spool() {
        if (fd_ >= 0) ::close(fd_);
    }
    member_spool(const member_spool&) = delete;
    member_spool& operator=(const member_spool&) = delete;

    void begin() {
        memory_.clear();
        size_ = 0;
        in_file_ = false;
    }
    bool add(const unsigned char* data, std::size_t size) {
        if (!in_file_ && memory_.size() + size <= memory_bound) {
            memory_.insert(memory_.end(), data, data + size);
            size_ += size;
            return true;
        }
        if (!in_file_) {
            if (!open_file() || ::ftruncate(fd_, 0) != 0) return fail();
            in_file_ = true;
            if (!put(memory_.data(), memory_.size(), 0)) return false;
        }
        if (!put(data, size, size_)) return false;
        size_ += size;
        return true;
    }
    std::uint64_t size() const { return size_; }
    // Hands the bytes to `to` in order; false when `to` refused or reading
    // the file back failed (error() then says why).
    template <typename Consumer>
    bool replay(Consumer&& to) {
        if (!in_file_) return memory_.empty() || to(memory_.data(), memory_.size());
        memory_.resize(memory_bound);
        for (std::uint64_t at = 0; at < size_;) {
            const ssize_t n = ::pread(fd_, memory_.data(), memory_.size(), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(n == 0 ? EIO : errno);
            if (!to(memory_.data(), static_cast<std::size_t>(n))) return false;
            at += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    int error() const { return error_; }
    const std::string& directory() const { return directory_; }

private:
    static constexpr std::size_t memory_bound = 1 << 20;
    bool open_file() {
        if (fd_ >= 0) return true;
        fd_ = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) return true;
        // A file system without unnamed files: a named one, gone at once.
        std::string name = directory_ + "/.tolvane-spool-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        (void)::unlink(name.c_str());
        return true;
    }
    bool put(const unsigned char* data, std::size_t size, std::uint64_t at) {
        while (size > 0) {
            const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(n == 0 ? ENOSPC : errno);
            data += n;
            size -= static_cast<std::size_t>(n);
            at += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    bool fail(int error = errno) {
        error_ = error;
        return false;
    }

    std::string directory_;
    int fd_ = -1;
    bool in_file_ = false;
    std::uint64_t size_ = 0;
    int error_ = 0;
    std::vector<unsigned char> memory_;
};

// The output file: written under a temporary name beside OUT and renamed
// to OUT only when whole; a signal that ends the run removes it.
class staged_output {
public:
    explicit staged_output(std::string path) : path_(std::move(path)) {}
    ~staged_output() { discard(); }
    staged_output(const staged_output&) = delete;
    staged_output& operator=(const staged_output&) = delete;

    // The descriptor, or -1 with errno set.
    int create() {
        const std::size_t slash = path_.find_last_of('/');
        const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        temporary_ = (slash == std::string::npos ? "" : path_.substr(0, slash + 1)) + "." + base + ".XXXXXX";
        tol::signals_held held;
        fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
        if (fd_ < 0) return -1;
        (void)removal_.arm(temporary_.c_str());
        // As any new file: what the umask leaves of rw-rw-rw-.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd_, 0666 & ~mask);
        return fd_;
    }
    // Closes the file and gives it OUT's name, replacing a file there only
    // when `replace`; false with errno set (EEXIST: OUT appeared meanwhile).
    bool commit(bool replace) {
        if (::close(std::exchange(fd_, -1)) != 0) return false;
        tol::signals_held held;
        int result;
        if (replace) {
            result = ::rename(temporary_.c_str(), path_.c_str());
        } else {
            result = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
            // A file system without the flag: a link fails just as well on an existing name.
            if (result != 0 && (errno == EINVAL || errno == ENOSYS) &&
                (result = ::link(temporary_.c_str(), path_.c_str())) == 0)
                (void)::unlink(temporary_.c_str());
        }
        if (result != 0) return false;
        removal_.disarm();
        temporary_.clear();
        return true;
    }
    void discard() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (temporary_.empty()) return;
        tol::signals_held held;
        (void)::unlink(temporary_.c_str());
        removal_.disarm();
        temporary_.clear();
    }

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    tol::removal_on_signal removal_;
};

// libarchive's last error in words ("" when it has none).
std::string archive_failure(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "";
}

class conversion {
public:
    // fd -1: standard output.
    conversion(const settings& s, const tol::console& io, const name_charset& charset, convert_format format, int fd,
               std::string spool_directory, std::string out_name)
        : s_(s), io_(io), charset_(charset), format_(format), output_(fd, io.out), spool_(std::move(spool_directory)),
          out_name_(std::move(out_name)), progress_(io, ::isatty(2) == 1) {}
    ~conversion() {
        if (entry_ != nullptr) archive_entry_free(entry_);
        if (archive_ != nullptr) archive_write_free(archive_);
    }
    conversion(const conversion&) = delete;
    conversion& operator=(const conversion&) = delete;

    // Converts every member; true when the output is to be kept (whole, or
    // salvaged under --salvage). failed() then tells the exit status.
    bool run(const std::string& path, tolvane_reader* reader);
    bool failed() const { return failed_; }

private:
    void report(const std::string& message) {
        progress_.clear();
        io_.say(message);
    }
    bool start();
    bool finish();
    // Whether the member may go under `path` (its normalised name); when not,
    // says why.
    bool admit(const std::string& name, const std::string& path);
    bool directories(const std::string& path, std::int32_t time);
    // The member's bytes into the output; false ends the run.
    bool member(const tolvane_entry& e, const std::string& name, const std::string& path);
    bool header(const std::string& path, bool directory, std::int32_t time, std::optional<std::uint64_t> size);
    bool data(const unsigned char* bytes, std::size_t size);
    bool end_member(const std::string& path);
    template <typename Sink>
    tolvane_status copy(const std::string& name, Sink&& sink, bool& stopped);
    void write_failed();

    bool member_in_place(const tolvane_entry& e, const std::string& name, const std::string& path);
    bool move_bytes(std::int64_t from, std::int64_t to, std::uint64_t size);

    // What libarchive's bytes are for: the output, a header kept aside, or
    // nothing (member data that is in the file already).
    enum class routing { output, aside, skipped };
    static la_ssize_t write_callback(struct archive*, void* self, const void* data, std::size_t size) {
        auto* c = static_cast<conversion*>(self);
        switch (c->routing_) {
        case routing::aside: {
            const auto* p = static_cast<const unsigned char*>(data);
            c->aside_.insert(c->aside_.end(), p, p + size);
            return static_cast<la_ssize_t>(size);
        }
        case routing::skipped: return static_cast<la_ssize_t>(size);
        case routing::output: break;
        }
        if (c->output_.write(data, size)) return static_cast<la_ssize_t>(size);
        return -1;
    }

    const settings& s_;
    const tol::console& io_;
    const name_charset& charset_;
    convert_format format_;
    gathered_output output_;
    member_spool spool_;
    std::string out_name_;
    progress_line progress_;
    struct archive* archive_ = nullptr;
    struct archive_entry* entry_ = nullptr;
    tolvane_reader* reader_ = nullptr;
    std::unordered_set<std::string> files_, directories_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
    routing routing_ = routing::output;
    std::vector<unsigned char> aside_;
};

bool conversion::start() {
    archive_ = archive_write_new();
    entry_ = archive_entry_new();
    if (archive_ == nullptr || entry_ == nullptr) {
        report("out of memory");
        return false;
    }
    int status;
    if (format_ == convert_format::zip) {
        status = archive_write_set_format_zip(archive_);
        if (status == ARCHIVE_OK) status = archive_write_set_options(archive_, "zip:hdrcharset=UTF-8");
    } else {
        // ustar headers, with a pax header for what they cannot hold (a name in UTF-8, a time before 1970).
        status = archive_write_set_format_pax_restricted(archive_);
        if (status == ARCHIVE_OK) status = archive_write_set_options(archive_, "hdrcharset=UTF-8");
        // No padding of the whole to 10240 bytes: the end-of-archive blocks are enough.
        if (status == ARCHIVE_OK) status = archive_write_set_bytes_per_block(archive_, 0);
    }
    if (status == ARCHIVE_OK) status = archive_write_open2(archive_, this, nullptr, write_callback, nullptr, nullptr);
    if (status != ARCHIVE_OK) {
        report("cannot start the output: " + archive_failure(archive_));
        return false;
    }
    return true;
}

void conversion::write_failed() {
    failed_ = true;
    const int error = output_.error();
    if (error != 0)
        report("cannot write " + shown(out_name_) + ": " + std::strerror(error));
    else if (spool_.error() != 0)
        report("cannot use a temporary file in " + shown(spool_.directory()) + ": " + std::strerror(spool_.error()));
    else
        report("cannot write " + shown(out_name_) + ": " + archive_failure(archive_));
}

bool conversion::header(const std::string& path, bool directory, std::int32_t time, std::optional<std::uint64_t> size) {
    archive_entry_clear(entry_);
    archive_entry_set_pathname_utf8(entry_, directory ? (path + "/").c_str() : path.c_str());
    archive_entry_set_filetype(entry_, directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry_, directory ? 0755 : 0644);
    archive_entry_set_mtime(entry_, time, 0);
    if (directory)
        archive_entry_set_size(entry_, 0);
    else if (size)
        archive_entry_set_size(entry_, static_cast<la_int64_t>(*size));
    if (archive_write_header(archive_, entry_) >= ARCHIVE_WARN) return true;
    write_failed();
    return false;
}

// The member's end: its padding or data descriptor goes out now, so that a
// stream stopped later ends after a whole member.
bool conversion::end_member(const std::string& path) {
    files_.insert(path);
    if (archive_write_finish_entry(archive_) >= ARCHIVE_WARN) return true;
    write_failed();
    return false;
}

bool conversion::data(const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const la_ssize_t n = archive_write_data(archive_, bytes, size);
        if (n <= 0) {
            write_failed();
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool conversion::admit(const std::string& name, const std::string& path) {
    // The same refusals as extraction, in the same words.
    if (const char* why = tol::unsafe_member_name(name)) {
        report(shown(name) + ": skipped: " + why);
        return false;
    }
    // The first of two members wins, as extraction that keeps existing files would have it.
    if (files_.count(path) != 0) {
        report(shown(name) + ": skipped: a member of that name is already written");
        return false;
    }
    if (directories_.count(path) != 0) {
        report(shown(name) + ": skipped: a directory is in the way");
        return false;
    }
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (files_.count(path.substr(0, slash)) != 0) {
            report(shown(name) + ": skipped: its directory " + shown(path.substr(0, slash)) + " is a file");
            return false;
        }
    return true;
}

bool conversion::directories(const std::string& path, std::int32_t time) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string directory = path.substr(0, slash);
        if (directories_.count(directory) != 0) continue;
        if (!header(directory, true, time, std::nullopt)) return false;
        directories_.insert(std::move(directory));
    }
    return true;
}

template <typename Sink>
tolvane_status conversion::copy(const std::string& name, Sink&& sink, bool& stopped) {
    stopped = false;
    while (true) {
        const void* block = nullptr;
        std::size_t got = 0;
        const tolvane_status status = tolvane_read_block(reader_, &block, &got);
        if (got > 0) {
            if (s_.max_output && written_ + got > *s_.max_output) {
                char text[96];
                std::snprintf(text, sizeof text, ": passes the output limit of %" PRIu64 " bytes, stopped", *s_.max_output);
                report(shown(name) + text);
                failed_ = stopped = true;
                return TOLVANE_LIMIT;
            }
            if (!sink(static_cast<const unsigned char*>(block), got)) {
                stopped = true;
                return TOLVANE_IO;
            }
            written_ += got;
            progress_.show(name, written_);
        }
        if (status != TOLVANE_OK || got == 0) return status;
    }
}

bool pwrite_all(int fd, const unsigned char* data, std::size_t size, std::int64_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// Moves `size` bytes of the output file from `from` to `to` (the two may
// overlap), for a header that turned out longer or shorter than the room
// left for it.
bool conversion::move_bytes(std::int64_t from, std::int64_t to, std::uint64_t size) {
    std::vector<unsigned char> buffer(std::min<std::uint64_t>(size, 1 << 20));
    const int fd = output_.fd();
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        // Later bytes first when moving up, earlier ones first when moving down.
        const std::int64_t at = to > from ? static_cast<std::int64_t>(size - done - n) : static_cast<std::int64_t>(done);
        if (::pread(fd, buffer.data(), n, static_cast<off_t>(from + at)) != static_cast<ssize_t>(n) ||
            !pwrite_all(fd, buffer.data(), n, to + at)) {
            output_.fail(errno != 0 ? errno : EIO);
            write_failed();
            return false;
        }
        done += n;
    }
    return true;
}

// A tar member of a size not known before its end, into an output file:
// its bytes go straight to their place in the file, after room for the
// header as libarchive writes it for this name; the header follows once
// the size is known, and only a header of another length (a size past
// ustar's 8 GiB, the name of a salvaged part) moves the bytes.
bool conversion::member_in_place(const tolvane_entry& e, const std::string& name, const std::string& path) {
    const int fd = output_.fd();
    if (!output_.flush()) {
        write_failed();
        return false;
    }
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    aside_.clear();
    routing_ = routing::aside;
    const bool measured = header(path, false, e.time_stamp, 0) && archive_write_finish_entry(archive_) >= ARCHIVE_WARN;
    routing_ = routing::output;
    if (start < 0 || !measured) {
        if (start < 0) output_.fail(errno);
        if (measured) write_failed();
        return false;
    }
    const std::int64_t room = static_cast<std::int64_t>(aside_.size());
    std::uint64_t size = 0;
    bool stopped;
    const tolvane_status status = copy(
        name,
        [&](const unsigned char* bytes, std::size_t n) {
            if (!pwrite_all(fd, bytes, n, start + room + static_cast<std::int64_t>(size))) {
                output_.fail(errno);
                write_failed();
                return false;
            }
            size += n;
            return true;
        },
        stopped);
    if (stopped) return false;
    std::string final_path = path;
    std::string message;
    if (status != TOLVANE_OK) {
        failed_ = true;
        message = shown(name) + ": damaged: " + tolvane_error(reader_);
        if (!s_.salvage) {
            report(message);
            return false;
        }
        final_path += ".partial";
        if (files_.count(final_path) != 0 || directories_.count(final_path) != 0) {
            // Nothing of it stays: the next header goes where its bytes began.
            report(message + "; nothing kept: " + shown(name + ".partial") + " is taken");
            return ::lseek(fd, start, SEEK_SET) == start || (output_.fail(errno), write_failed(), false);
        }
    }
    aside_.clear();
    routing_ = routing::aside;
    bool ok = header(final_path, false, e.time_stamp, size);
    routing_ = routing::output;
    if (!ok) return false;
    const std::int64_t length = static_cast<std::int64_t>(aside_.size());
    if (length != room && !move_bytes(start + room, start + length, size)) return false;
    if (!pwrite_all(fd, aside_.data(), aside_.size(), start) ||
        ::lseek(fd, start + length + static_cast<std::int64_t>(size), SEEK_SET) < 0) {
        output_.fail(errno);
        write_failed();
        return false;
    }
    // libarchive counts the bytes that are in place already, and pads after them.
    static const std::vector<unsigned char> nothing(64 * 1024);
    routing_ = routing::skipped;
    for (std::uint64_t left = size; ok && left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, nothing.size()));
        ok = data(nothing.data(), n);
        left -= n;
    }
    routing_ = routing::output;
    if (!ok || !end_member(final_path)) return false;
    if (!message.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "; its first %" PRIu64 " bytes kept as ", size);
        report(message + text + shown(name + ".partial"));
    }
    return true;
}

bool conversion::member(const tolvane_entry& e, const std::string& name, const std::string& path) {
    if (!directories(path, e.time_stamp)) return false;
    bool stopped;
    // A stored member's size is known before its bytes, and zip needs none:
    // straight through. Otherwise (and wherever damage would rename the
    // member to NAME.partial) the bytes are held until their end.
    const bool stored = e.method == TOLVANE_STORED && e.stored_length >= 0;
    if (!s_.salvage && (format_ == convert_format::zip || stored)) {
        const std::uint64_t size = static_cast<std::uint64_t>(e.stored_length);
        if (!header(path, false, e.time_stamp, stored ? std::optional(size) : std::nullopt)) return false;
        const tolvane_status status =
            copy(name, [&](const unsigned char* bytes, std::size_t n) { return data(bytes, n); }, stopped);
        if (stopped) return false;
        if (status != TOLVANE_OK) {
            report(shown(name) + ": damaged: " + tolvane_error(reader_));
            failed_ = true;
            return false;
        }
        return end_member(path);
    }
    if (format_ == convert_format::tar && output_.fd() >= 0) return member_in_place(e, name, path);

    spool_.begin();
    const tolvane_status status = copy(
        name,
        [&](const unsigned char* bytes, std::size_t n) {
            if (spool_.add(bytes, n)) return true;
            write_failed();
            return false;
        },
        stopped);
    if (stopped) return false;
    const auto replay = [&] {
        bool written = true;
        if (spool_.replay([&](const unsigned char* bytes, std::size_t n) { return written = data(bytes, n); })) return true;
        // A failed write is reported where it failed; a failed read back here.
        if (written) write_failed();
        return false;
    };
    if (status == TOLVANE_OK) {
        return header(path, false, e.time_stamp, spool_.size()) && replay() && end_member(path);
    }
    failed_ = true;
    std::string message = shown(name) + ": damaged: " + tolvane_error(reader_);
    if (!s_.salvage) {
        report(message);
        return false;
    }
    const std::string partial = path + ".partial";
    if (files_.count(partial) != 0 || directories_.count(partial) != 0) {
        report(message + "; nothing kept: " + shown(name + ".partial") + " is taken");
        return true;
    }
    if (!header(partial, false, e.time_stamp, spool_.size()) || !replay() || !end_member(partial)) return false;
    char text[64];
    std::snprintf(text, sizeof text, "; its first %" PRIu64 " bytes kept as ", spool_.size());
    report(message + text + shown(name + ".partial"));
    return true;
}

bool conversion::finish() {
    if (archive_write_close(archive_) != ARCHIVE_OK || !output_.flush()) {
        write_failed();
        return false;
    }
    // A salvaged part that could not be kept leaves bytes past the end.
    const int fd = output_.fd();
    if (fd >= 0) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0 || ::ftruncate(fd, end) != 0) {
            output_.fail(errno);
            write_failed();
            return false;
        }
    }
    return true;
}

bool conversion::run(const std::string& path, tolvane_reader* reader) {
    reader_ = reader;
    if (!start()) {
        failed_ = true;
        return false;
    }
    tolvane_entry e;
    tolvane_status status;
    bool stopped = false;
    while ((status = tolvane_next(reader_, &e)) == TOLVANE_OK) {
        if (e.kind == TOLVANE_DISPLAY && s_.no_display) continue;
        const std::string name = charset_.convert(name_bytes(e));
        const std::string normalised = output_name(name);
        if (!admit(name, normalised)) continue;
        if (!member(e, name, normalised)) {
            stopped = true;
            break;
        }
    }
    if (!stopped && status != TOLVANE_END) {
        report(shown(path) + ": " + tolvane_error(reader_));
        failed_ = true;
        stopped = !s_.salvage;
    }
    progress_.clear();
    if (stopped) {
        // What is out stays out, unterminated: libarchive closes (and frees
        // what it holds) with nothing more written.
        routing_ = routing::skipped;
        (void)archive_write_close(archive_);
        routing_ = routing::output;
        (void)output_.flush();
        return false;
    }
    if (!finish()) {
        failed_ = true;
        return false;
    }
    return true;
}

}  // namespace

int run_convert(const settings& s, const tol::console& io) {
    // A DOS time in the zip headers is the member's time in UTC, which
    // libarchive computes with localtime; the names reach it as UTF-8,
    // which it passes on only in a UTF-8 locale.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr && std::setlocale(LC_CTYPE, "C.utf8") == nullptr) {
        io.say("convert needs the C.UTF-8 locale");
        return 1;
    }
    const std::string& path = s.files.front();
    std::optional<name_charset> charset;
    if (s.charset == "auto") {
        const auto chosen = detect_charset_or_say(io, path, s.offset);
        if (!chosen) return 1;
        charset = name_charset::open(*chosen);
    } else {
        charset = open_charset_or_say(io, s.charset);
        if (!charset) return usage_exit;
    }
    const convert_format format = convert_format_for(s.convert_to, s.output_path);
    if (s.to_stdout && ::isatty(1) == 1) {
        io.say("standard output is a terminal: the archive goes to a file (-o OUT) or a pipe");
        return usage_exit;
    }
    const std::string out = s.to_stdout ? "standard output"
                            : s.output_path.empty() ? default_convert_output(path, format)
                                                    : s.output_path;

    archive_file file;
    // The limit also caps a compressed inner archive, which is held in memory.
    if (const std::string failure = file.open(path, s.offset, s.max_output); !failure.empty()) {
        io.say(failure);
        return 1;
    }
    tolvane_reader* reader = file.reader();
    tolvane_set_verify(reader, 1);

    if (s.to_stdout) {
        const char* tmp = std::getenv("TMPDIR");
        conversion run(s, io, *charset, format, -1, tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", out);
        run.run(path, reader);
        return run.failed() ? 1 : 0;
    }

    struct stat st;
    if (::stat(out.c_str(), &st) == 0) {
        if (static_cast<std::uint64_t>(st.st_dev) == file.device() && static_cast<std::uint64_t>(st.st_ino) == file.inode()) {
            io.say(shown(out) + " is the archive being read");
            return 1;
        }
        if (!s.force) {
            io.say(shown(out) + " exists (use --force to replace it)");
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            io.say("cannot write " + shown(out) + ": " + std::strerror(EISDIR));
            return 1;
        }
    }
    staged_output target(out);
    const int fd = target.create();
    if (fd < 0) {
        io.say("cannot write " + shown(out) + ": " + std::strerror(errno));
        return 1;
    }
    conversion run(s, io, *charset, format, fd, directory_of(out), out);
    if (!run.run(path, reader)) return 1;
    if (!target.commit(s.force)) {
        if (errno == EEXIST) {
            io.say(shown(out) + " exists (use --force to replace it)");
        } else {
            io.say("cannot write " + shown(out) + ": " + std::strerror(errno));
        }
        return 1;
    }
    return run.failed() ? 1 : 0;
}

}  // namespace tolvane
