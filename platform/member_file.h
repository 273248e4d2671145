#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/file.h"

namespace tol {

// Which file a descriptor or a directory entry is: device and inode.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

std::optional<file_identity> identity_of(int fd);

// The files a run must never write or remove: the archives it reads.
class protected_files {
public:
    void add(const file_identity& id) {
        if (count_ < ids_.size()) ids_[count_++] = id;
    }
    bool contains(const file_identity& id) const {
        for (std::size_t i = 0; i < count_; ++i)
            if (ids_[i] == id) return true;
        return false;
    }

private:
    std::array<file_identity, 2> ids_{};
    std::size_t count_ = 0;
};

// Where a member's file goes. The directory part of the name is opened one
// component at a time, never through a symbolic link, and the file itself
// is then found and created relative to that directory, so that nothing
// swapped in between the check and the creation can redirect it. A name
// without a directory part costs no system call here.
class member_path {
public:
    enum class status {
        ready,         // the directory part is reachable, links aside
        through_link,  // a component of the directory part is a symbolic link
        unreachable,   // a component is missing or not a directory
    };
    enum class entry { none, directory, other };

    // `name` must outlive the use of this object; nothing is copied.
    status open(const char* name);
    // What is at the name now, without following a link; `id` is set for
    // an entry that exists.
    entry probe(file_identity& id) const;

    int dir() const;
    // The name relative to dir(): the last component, or the whole name
    // when its directory part is only "." and empty components.
    const char* leaf() const { return dir_ ? leaf_ : name_; }
    status state() const { return status_; }

private:
    unique_fd dir_;
    const char* name_ = "";
    const char* leaf_ = "";
    status status_ = status::unreachable;
};

enum class creation { created, archive, failed };

// Creates the file of a member anew, as a regular file, exclusively and
// without following a link, open for reading and writing (mode 0666 less the
// umask). When something is already there it is removed first, but only
// when `may_replace` (the user agreed, or a target selected the member), only
// when it is not a directory, and never when it is one of `keep`.
creation create_member_file(const member_path& path, bool may_replace, const protected_files& keep, unique_fd& out);

// Removes the member file of that name if it is still the file `expected`,
// resolving the name as member_path does.
void remove_member_file(const char* name, const file_identity& expected);

// A created member file, written through a buffered stream in large blocks.
// A write or close that fails throws "Cannot write file %s: %s\n" with the
// member's name as shown and the system's reason. Nothing is reserved past
// what was written: a file left by a run that ends at any point, SIGKILL
// included, holds only the blocks its size needs.
class output_file final : private byte_sink {
public:
    output_file(unique_fd fd, std::string_view member_name, bool text)
        : fd_(std::move(fd)), member_name_(member_name), out_(*this, text) {}

    out_stream& stream() { return out_; }
    // Drains the stream and, when a time is given, sets the modification
    // and access times of exactly this file to it.
    void complete(std::optional<std::int64_t> time);
    void close();
    // The descriptor, positioned at the start, for reading the file back.
    unique_fd release_rewound();

private:
    void write(const unsigned char* data, std::size_t size) override;
    [[noreturn]] void fail(int error) const;

    unique_fd fd_;
    std::string_view member_name_;
    out_stream out_;  // last, so that it drains into fd_ before fd_ closes
};

}  // namespace tol
