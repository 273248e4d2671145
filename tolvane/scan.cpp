#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tolvane/archive_file.h"
#include "tolvane/commands.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

// A file's bytes in memory: mapped when it is a regular file, read whole
// otherwise (a pipe, a device).
class file_bytes {
public:
    file_bytes() = default;
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
    ~file_bytes() {
        if (mapped_ != nullptr) ::munmap(mapped_, size_);
    }

    std::string open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return std::strerror(errno);
        struct stat st;
        std::string failure;
        if (::fstat(fd, &st) != 0) {
            failure = std::strerror(errno);
        } else if (S_ISDIR(st.st_mode)) {
            failure = std::strerror(EISDIR);
        } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                failure = std::strerror(errno);
                size_ = 0;
            } else {
                mapped_ = p;
                (void)::madvise(p, size_, MADV_SEQUENTIAL);
            }
        } else if (!S_ISREG(st.st_mode)) {
            char block[65536];
            while (true) {
                const ssize_t n = ::read(fd, block, sizeof block);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) failure = std::strerror(errno);
                if (n <= 0) break;
                read_.insert(read_.end(), block, block + n);
            }
            size_ = read_.size();
        }
        ::close(fd);
        return failure;
    }

    const unsigned char* data() const {
        return mapped_ != nullptr ? static_cast<const unsigned char*>(mapped_) : read_.data();
    }
    std::size_t size() const { return size_; }

private:
    void* mapped_ = nullptr;
    std::vector<unsigned char> read_;
    std::size_t size_ = 0;
};

// The archives in the bytes, front to back, none inside another: the search
// goes on after each archive's end.
std::vector<tolvane_extent> find_archives(const unsigned char* data, std::size_t size) {
    std::vector<tolvane_extent> found;
    static constexpr std::string_view signature = "Tolvane1";
    std::size_t from = 0;
    while (from < size) {
        // memmem finds the candidates far faster than a walk could; each is
        // then checked by the library from there on.
        const void* hit = ::memmem(data + from, size - from, signature.data(), signature.size());
        if (hit == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
        tolvane_extent extent;
        const tolvane_status status = tolvane_locate(data, size, at, &extent);
        if (status != TOLVANE_OK) break;
        // The library may find one further on; the search goes on after it.
        found.push_back(extent);
        const std::int64_t next = std::max<std::int64_t>(extent.end, extent.offset + 1);
        from = static_cast<std::size_t>(std::min<std::int64_t>(next, static_cast<std::int64_t>(size)));
    }
    return found;
}

}  // namespace

int run_scan(const settings& s, const tol::console& io) {
    int code = 0;
    json files = json::array();
    for (const std::string& path : s.files) {
        file_bytes bytes;
        if (const std::string failure = bytes.open(path); !failure.empty()) {
            io.say("cannot read " + shown(path) + ": " + failure);
            code = 1;
            continue;
        }
        const std::vector<tolvane_extent> found = find_archives(bytes.data(), bytes.size());
        json archives = json::array();
        for (const tolvane_extent& x : found) {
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
        if (s.json) {
            json f;
            f["path"] = valid_utf8(path);
            f["size"] = bytes.size();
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
