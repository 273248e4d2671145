#include "tolvane/archive_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "tolvane/commands.h"

namespace tolvane {

archive_file::~archive_file() {
    // The reader goes first, while the descriptor it was opened on is still valid.
    if (reader_ != nullptr) tolvane_close(reader_);
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::int64_t read_standard_input(void*, void* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(0, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Standard input is read as a stream even when it is a file, from where it stands.
constexpr tolvane_io standard_input_io = {read_standard_input, nullptr, nullptr};

}  // namespace

std::string archive_file::open(const std::string& path, std::optional<std::int64_t> offset,
                               std::optional<std::uint64_t> max_output) {
    if (path == "-") {
        forward_only_ = true;
        struct stat st;
        if (::fstat(0, &st) == 0) {
            device_ = static_cast<std::uint64_t>(st.st_dev);
            inode_ = static_cast<std::uint64_t>(st.st_ino);
        }
        const tolvane_status status =
            tolvane_open_io_at(&reader_, &standard_input_io, nullptr, offset ? *offset : TOLVANE_DETECT);
        if (status != TOLVANE_OK)
            return std::string("-: ") + (status == TOLVANE_NOT_ARCHIVE ? "not a Tolvane archive" : tolvane_status_text(status));
        limit_inner_archive(max_output);
        tolvane_get_info(reader_, &info_);
        return "";
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return "cannot open " + shown(path) + ": " + std::strerror(errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return "cannot open " + shown(path) + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "cannot open " + shown(path) + ": " + std::strerror(EISDIR);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    // The library reads anything but a regular file forward, as a stream.
    forward_only_ = !S_ISREG(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        size_ = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        // Just opened: back to the start, where a device is read from.
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0) size_ = static_cast<std::uint64_t>(end);
    }
    // What the run writes must never land in the archive it reads.
    for (const auto& [fd, stream] : {std::pair{1, "standard output"}, std::pair{2, "standard error"}}) {
        struct stat out;
        if (::fstat(fd, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == st.st_dev && out.st_ino == st.st_ino)
            return std::string(stream) + " is the archive being read";
    }
    const tolvane_status status = tolvane_open_fd_at(&reader_, fd_, offset ? *offset : TOLVANE_DETECT);
    if (status == TOLVANE_NO_MEMORY) return shown(path) + ": " + tolvane_status_text(status);
    if (status != TOLVANE_OK) {
        // A failed open leaves no reader: the status says why.
        std::string reason = tolvane_status_text(status);
        if (status == TOLVANE_NOT_ARCHIVE) reason = "not a Tolvane archive";
        return shown(path) + ": " + reason;
    }
    limit_inner_archive(max_output);
    tolvane_get_info(reader_, &info_);
    return "";
}

void archive_file::limit_inner_archive(std::optional<std::uint64_t> max_output) {
    // Before the information, which expands a compressed inner archive: the
    // library caps it by default (TOLVANE_DEFAULT_INNER_LIMIT), and the
    // total cap, one byte past the output limit so that extraction still
    // reports that limit in its own words, caps it further.
    if (max_output && *max_output < TOLVANE_DEFAULT_INNER_LIMIT) tolvane_set_limits(reader_, 0, *max_output + 1);
}

const char* format_name(tolvane_format format) {
    switch (format) {
    case TOLVANE_CONCATENATED: return "concatenated";
    case TOLVANE_SELF_EXTRACTING: return "self-extracting";
    default: return "plain";
    }
}

const char* kind_name(tolvane_kind kind) {
    switch (kind) {
    case TOLVANE_DISPLAY: return "display";
    case TOLVANE_INVALID: return "invalid";
    default: return "file";
    }
}

const char* method_name(tolvane_method method) { return method == TOLVANE_LZW ? "lzw" : "stored"; }

// Gives UTC: 0 becomes 1970-01-01T00:00:00Z and -1 becomes 1969-12-31T23:59:59Z. A 32-bit value
// stays within the years 1901 to 2038, so the text is 20 characters long and fits the buffer.
std::string iso_time(std::int32_t time_stamp) {
    const std::time_t t = time_stamp;
    std::tm tm{};
    if (::gmtime_r(&t, &tm) == nullptr) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace tolvane
