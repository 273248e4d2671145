#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/file.h"
#include "platform/signal_cleanup.h"

// Where the programs write members' files, and nowhere else: the one module
// that tolex, tolsfx and tolvane extract share. Every name is resolved
// relative to a descriptor on the destination directory (the current
// directory for the DOS programs), one component at a time and without
// following a symbolic link, so that no link already there and none swapped
// in during the run can lead outside it. The files the run reads (the
// archive, its links) are never replaced or removed.
//
// Two ways to replace what is there:
// - the DOS programs remove it and create the file anew, exclusively and
//   without following a link (create_member_file);
// - tolvane writes a new file beside it and renames it into place when it
//   is whole (pending_file), so that an existing file is never written
//   through and a member that fails leaves nothing behind.
namespace tol {

// Which file a descriptor or a directory entry is: device and inode.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

std::optional<file_identity> identity_of(int fd);

// Why a member's directory cannot be reached; the caller words it.
enum class refusal {
    none,           // reachable
    through_link,   // a directory component is a symbolic link
    cannot_create,  // a missing directory component could not be made
    cannot_open,    // a component is missing, not a directory, or cannot be opened
};

// What is at a member's name now, a link not followed.
enum class existing {
    none,
    file,            // anything but a directory: a file, a link, a device
    directory,
    protected_file,  // one of the files the run reads
};

class destination_directory {
public:
    // The current directory: nothing is opened for it.
    destination_directory() = default;
    destination_directory(const destination_directory&) = delete;
    destination_directory& operator=(const destination_directory&) = delete;
    ~destination_directory();

    // Makes `path` the directory, creating it and its missing parents as
    // needed (links on the way are followed: the user named the path).
    // Missing directories of members' names are then made as well. 0, or
    // the errno of the failure.
    int open(const char* path);

    // A file that must never be replaced or removed; any number of them.
    void protect(const file_identity& id);
    void protect(int fd);
    bool is_protected(const file_identity& id) const;

    // The descriptor names are resolved from (AT_FDCWD: the current directory).
    int fd() const { return dir_ ? dir_.get() : AT_FDCWD; }
    bool makes_directories() const { return static_cast<bool>(dir_); }

private:
    struct protected_node {
        file_identity id;
        protected_node* next;
    };
    unique_fd dir_;
    protected_node* protected_ = nullptr;
};

// Where one member's file goes: its directory, opened, and the last
// component of its name. '/' separates components; "." and empty components
// stay where they are. A name without a directory part costs no system call.
class member_place {
public:
    // `name` must outlive the use of this object; nothing is copied.
    refusal open(const destination_directory& dest, const char* name);

    refusal state() const { return state_; }
    // The component that could not be reached, and the system's reason.
    std::string_view component() const { return component_; }
    int error() const { return error_; }

    int dir() const { return dir_ ? dir_.get() : dest_->fd(); }
    // The name relative to dir(): the last component, or the whole name
    // when its directory part is only "." and empty components.
    const char* leaf() const { return dir_ ? leaf_ : name_; }

    // What is at the leaf, or at another name in the same directory.
    existing probe() const { return probe(leaf()); }
    existing probe(const char* leaf) const;

private:
    refusal fail(refusal why);

    const destination_directory* dest_ = nullptr;
    unique_fd dir_;
    const char* name_ = "";
    const char* leaf_ = "";
    std::string_view component_;
    int error_ = 0;
    refusal state_ = refusal::cannot_open;
};

enum class creation { created, archive, failed };

// The DOS programs' way: creates the member's file anew, as a regular file,
// exclusively and without following a link, open for reading and writing
// (mode 0666 less the umask). When something is already there it is removed
// first, but only when `may_replace` (the user agreed, or a target selected
// the member), only when it is not a directory, and never when it is
// protected.
creation create_member_file(const member_place& where, bool may_replace, unique_fd& out);

// Removes the member file of that name if it is still the file `expected`.
void remove_member_file(const destination_directory& dest, const char* name, const file_identity& expected);

// tolvane's way: a member's file while it is written. Until it is committed
// or discarded, a caught signal removes it (install_signal_cleanup).
class pending_file {
public:
    pending_file() = default;
    pending_file(const pending_file&) = delete;
    pending_file& operator=(const pending_file&) = delete;
    ~pending_file() { discard(); }

    // The member's file itself, created exclusively under `leaf` and
    // without following a link: the usual case, nothing being there yet.
    // -1 with errno set on failure (EEXIST: something is there).
    int create(const member_place& where, const char* leaf);
    // A new temporary file in the member's directory, for a member that is
    // to replace what is there; as create() otherwise.
    int create_temporary(const member_place& where);
    int fd() const { return fd_.get(); }

    // Closes the file and gives it the name `leaf` in its directory
    // (nothing to do when it has that name already), replacing what is
    // there only when `replace`; false (errno EEXIST when something is in
    // the way), the file then still there for another name or discard().
    bool commit(const char* leaf, bool replace);
    // Closes and removes the file.
    void discard();

private:
    void forget();

    unique_fd fd_;
    int dir_ = AT_FDCWD;
    std::unique_ptr<char[]> name_;  // its name in dir_ while it is ours
    removal_on_signal removal_;
};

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


// Why tolvane writes no file for a member name ("a \"..\" component"), or
// nullptr when it may: the name is relative, holds no zero byte, no drive,
// no ".." component, and names a file. '/' and '\' both separate.
const char* unsafe_member_name(std::string_view name);

}  // namespace tol
