#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libtolvane/tolvane.h"

namespace tolvane {

// One archive file opened for reading through the library: the descriptor,
// the reader over it and what the file is (so that extraction never writes
// it).
class archive_file {
public:
    archive_file() = default;
    archive_file(const archive_file&) = delete;
    archive_file& operator=(const archive_file&) = delete;
    ~archive_file();

    // Opens `path` and the archive in it, at `offset` or where the library
    // finds it. On failure, the message to report (with the path). A path of
    // "-" is standard input, read forward only, never sought. A compressed
    // inner archive is held to the library's default cap, and to
    // `max_output` (--max-output) where that is smaller.
    std::string open(const std::string& path, std::optional<std::int64_t> offset,
                     std::optional<std::uint64_t> max_output = std::nullopt);

    tolvane_reader* reader() const { return reader_; }
    const tolvane_archive_info& info() const { return info_; }
    int fd() const { return fd_; }
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    // The length of a regular file or a block device, which no entry's data
    // may pass; nothing for a pipe and standard input.
    std::optional<std::uint64_t> size() const { return size_; }
    // Read as a stream (standard input, a pipe, a device): its trailer comes last.
    bool forward_only() const { return forward_only_; }

private:
    void limit_inner_archive(std::optional<std::uint64_t> max_output);

    int fd_ = -1;
    tolvane_reader* reader_ = nullptr;
    tolvane_archive_info info_{};
    std::uint64_t device_ = 0, inode_ = 0;
    std::optional<std::uint64_t> size_;
    bool forward_only_ = false;
};

// "plain", "concatenated" or "self-extracting".
const char* format_name(tolvane_format format);
const char* kind_name(tolvane_kind kind);
const char* method_name(tolvane_method method);
// A time stamp as "YYYY-MM-DDTHH:MM:SSZ".
std::string iso_time(std::int32_t time_stamp);

// An entry's name as a string of its stored bytes.
inline std::string_view name_bytes(const tolvane_entry& e) {
    return {reinterpret_cast<const char*>(e.name), e.name_length};
}

}  // namespace tolvane
