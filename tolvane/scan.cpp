/*
 * Searches files of any kind for archives inside them and prints where each one starts and ends.
 * The library does the searching through read, seek and size callbacks that scanned_file supplies,
 * with the object itself as their opaque pointer. Regular files and block devices are read by
 * position, while other inputs pass through a bounded buffer that allows short steps back.
 * run_scan repeats the search from the end of each find until the library reports the end or an
 * error. Text results are printed as they are found; JSON is collected and printed once at the
 * end.
 */
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tolvane/archive_file.h"
#include "tolvane/commands.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

// A file as the library's callbacks read it, in bounded windows: a regular
// file or a block device by position; anything else (a pipe, a character
// device) forward, keeping a bounded stretch of what it read so that the
// search may look back a little.
class scanned_file {
public:
    scanned_file() = default;
    // A copy would close the same descriptor a second time.
    scanned_file(const scanned_file&) = delete;
    scanned_file& operator=(const scanned_file&) = delete;
    ~scanned_file() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Gives an empty string on success and the system's reason otherwise. When a check after
    // ::open fails, the descriptor stays in fd_ for the destructor to close.
    std::string open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return std::strerror(errno);
        struct stat st;
        if (::fstat(fd_, &st) != 0) return std::strerror(errno);
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (S_ISREG(st.st_mode)) {
            positioned_ = true;
            size_ = st.st_size;
        } else if (S_ISBLK(st.st_mode)) {
            // fstat does not give a block device's size in st_size, so it is found by seeking to
            // the end. The moved file offset does not matter, as pread ignores it. If the seek
            // fails, the device is read forward like a pipe.
            const off_t end = ::lseek(fd_, 0, SEEK_END);
            positioned_ = end >= 0;
            size_ = end;
        }
        return "";
    }

    // The callbacks cast their opaque pointer back to scanned_file, so the table has to be used
    // with the address of such an object. Where the size is unknown, the size callback is null.
    tolvane_io io() const {
        return {&scanned_file::read, &scanned_file::seek, positioned_ ? &scanned_file::size : nullptr};
    }
    // The bytes the file turned out to hold: its size, or as far as it was read.
    std::uint64_t length() const { return positioned_ ? static_cast<std::uint64_t>(size_) : static_cast<std::uint64_t>(read_to_); }
    int error() const { return error_; }

private:
    static constexpr std::size_t kept = std::size_t{16} << 20;
    static constexpr std::size_t chunk = std::size_t{1} << 16;

    static std::int64_t read(void* opaque, void* buffer, std::size_t size) {
        auto& f = *static_cast<scanned_file*>(opaque);
        return f.positioned_ ? f.read_positioned(static_cast<unsigned char*>(buffer), size)
                             : f.read_forward(static_cast<unsigned char*>(buffer), size);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset) {
        auto& f = *static_cast<scanned_file*>(opaque);
        // Read forward, only what is still held can be gone back to.
        if (offset < 0 || (!f.positioned_ && offset < f.held_from_)) return -1;
        f.at_ = offset;
        return offset;
    }
    static std::int64_t size(void* opaque) { return static_cast<scanned_file*>(opaque)->size_; }

    std::int64_t read_positioned(unsigned char* buffer, std::size_t size) {
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(at_));
            if (got >= 0) {
                at_ += got;
                return got;
            }
            if (errno != EINTR) {
                error_ = errno;
                return -1;
            }
        }
    }

    std::int64_t read_forward(unsigned char* buffer, std::size_t size) {
        const auto held_end = [&] { return held_from_ + static_cast<std::int64_t>(held_.size()); };
        // Reads on until at_ lies within the held bytes or the input ends, which is also how a
        // seek ahead is carried out on a pipe.
        while (at_ >= held_end() && !ended_) {
            // Once 16 MiB are held, the older half goes: held_from_ moves from 0 to 8388608 and 8
            // MiB stay to look back into. Since at_ is at or past the held end here, no byte it
            // still needs is dropped.
            if (held_.size() + chunk > kept) {
                const std::size_t dropped = held_.size() / 2;
                held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(dropped));
                held_from_ += static_cast<std::int64_t>(dropped);
            }
            const std::size_t before = held_.size();
            held_.resize(before + chunk);
            ssize_t got;
            do got = ::read(fd_, held_.data() + before, chunk);
            while (got < 0 && errno == EINTR);
            // Cut back to what was really read before the error is looked at, so held_end() is
            // right after a failed read too.
            held_.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            if (got < 0) {
                error_ = errno;
                return -1;
            }
            if (got == 0) ended_ = true;
            // held_end() counts from the start of the input, so this total does not shrink when
            // older bytes are dropped.
            read_to_ = held_end();
        }
        if (at_ >= held_end()) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), held_end() - at_));
        // With held_from_ at 8388608 and at_ at 8388708, the copy starts at index 100. It may be
        // shorter than asked, as only held bytes are given.
        std::memcpy(buffer, held_.data() + (at_ - held_from_), n);
        at_ += static_cast<std::int64_t>(n);
        return static_cast<std::int64_t>(n);
    }

    int fd_ = -1;
    bool positioned_ = false;
    std::int64_t size_ = -1;
    std::int64_t at_ = 0;
    // The errno of a failed read, kept because later calls may change errno before run_scan
    // reports it.
    int error_ = 0;
    // Read forward: the bytes held, from held_from_ on.
    std::vector<unsigned char> held_;
    std::int64_t held_from_ = 0;
    std::int64_t read_to_ = 0;
    bool ended_ = false;
};

}  // namespace

int run_scan(const settings& s, const tol::console& io) {
    int code = 0;
    // An explicit array, so that a run without results prints [] and not null.
    json files = json::array();
    for (const std::string& path : s.files) {
        scanned_file file;
        if (const std::string failure = file.open(path); !failure.empty()) {
            io.say("cannot read " + shown(path) + ": " + failure);
            code = 1;
            continue;
        }
        // The archives front to back, none inside another: the search goes
        // on after each archive's end, its trailer included.
        const tolvane_io source = file.io();
        json archives = json::array();
        std::uint64_t from = 0;
        tolvane_extent x;
        tolvane_status status;
        while ((status = tolvane_locate_io(&source, &file, from, &x)) == TOLVANE_OK) {
            // Moves on by at least one byte, so the search cannot find the same archive forever:
            // offset 100 with end 100 continues at 101, with end 900 at 900.
            from = static_cast<std::uint64_t>(std::max<std::int64_t>(x.end, x.offset + 1));
            if (s.json) {
                json a;
                a["offset"] = x.offset;
                a["end"] = x.end;
                a["format"] = format_name(x.format);
                archives.push_back(std::move(a));
            } else {
                char text[128];
                std::snprintf(text, sizeof text, ": %s archive at %" PRId64 ", end %" PRId64 "\n", format_name(x.format),
                              x.offset, x.end);
                io.out.print(shown(path) + text);
            }
        }
        // TOLVANE_END is the normal way out of the loop. For an I/O failure the system's reason is
        // preferred, but a refused seek sets no errno, and then the library's own text is used.
        if (status != TOLVANE_END) {
            io.say("cannot read " + shown(path) + ": " +
                   (status == TOLVANE_IO && file.error() != 0 ? std::strerror(file.error()) : tolvane_status_text(status)));
            code = 1;
        }
        // A file whose search broke off still gets its object, with the archives found up to
        // there.
        if (s.json) {
            json f;
            f["path"] = valid_utf8(path);
            f["size"] = file.length();
            f["archives"] = std::move(archives);
            files.push_back(std::move(f));
        }
    }
    if (s.json) {
        json d;
        d["tolvane_json"] = 1;
        d["files"] = std::move(files);
        io.out.print(dump_document(d));
    }
    return code;
}

}  // namespace tolvane
