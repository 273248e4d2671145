#include "tolvane/archive_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "tolvane/output.h"

namespace tolvane {

archive_file::~archive_file() {
    if (reader_ != nullptr) tolvane_close(reader_);
    if (fd_ >= 0) ::close(fd_);
}

std::string archive_file::open(const std::string& path, std::optional<std::int64_t> offset,
                               std::optional<std::uint64_t> max_output) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return "cannot open " + shown(path) + ": " + std::strerror(errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return "cannot open " + shown(path) + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "cannot open " + shown(path) + ": " + std::strerror(EISDIR);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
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
    // Before the information, which expands a compressed inner archive: the
    // library caps it by default (TOLVANE_DEFAULT_INNER_LIMIT), and the
    // total cap, one byte past the output limit so that extraction still
    // reports that limit in its own words, caps it further.
    if (max_output && *max_output < TOLVANE_DEFAULT_INNER_LIMIT) tolvane_set_limits(reader_, 0, *max_output + 1);
    tolvane_get_info(reader_, &info_);
    return "";
}

const char* format_name(tolvane_format format) {
    switch (format) {
    case TOLVANE_CONCATENATED: return "concatenated";
    case TOLVANE_SELF_EXTRACTING: return "self-extracting";
    default: return "plain";
    }
}

const char* kind_name(tolvane_kind kind) { return kind == TOLVANE_DISPLAY ? "display" : "file"; }

const char* method_name(tolvane_method method) { return method == TOLVANE_LZW ? "lzw" : "stored"; }

std::string iso_time(std::int32_t time_stamp) {
    const std::time_t t = time_stamp;
    std::tm tm{};
    if (::gmtime_r(&t, &tm) == nullptr) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace tolvane
