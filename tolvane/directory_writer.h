#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signal_cleanup.h"

namespace tolvane {

// Writes member files under one directory that the user chose, and nowhere
// else. Everything is opened relative to a descriptor on that directory, one
// name component at a time and without following a symbolic link, so that
// no link already there and none swapped in during the run can lead outside
// it. A member is written to a temporary file beside its destination and
// renamed into place when it is whole: an existing file is never written
// through, only replaced by a rename, and a member that fails leaves nothing
// behind.
class directory_writer {
public:
    directory_writer() = default;
    directory_writer(const directory_writer&) = delete;
    directory_writer& operator=(const directory_writer&) = delete;
    ~directory_writer();

    // The directory to write into; the failure's message, or "".
    std::string open(const std::string& path);
    // A file that must never be replaced or removed (the archive being read).
    void protect(std::uint64_t device, std::uint64_t inode);

    // Why a member name is not written, or "" when it may be.
    static std::string unsafe_reason(std::string_view name);
    // The components of a safe name, '/' and '\' both separating them, with
    // "." and empty components left out.
    static std::vector<std::string> components(std::string_view name);

    // Where one member goes: its directory (created as needed) and the last
    // component of its name.
    struct place {
        int dir = -1;
        bool owned = false;  // dir is the writer's own for a name without a directory part
        std::string leaf;
        std::string error;  // why there is no place: a link in the way, a file where a directory should be
        place() = default;
        place(place&& other) noexcept;
        place& operator=(place&& other) noexcept;
        place(const place&) = delete;
        place& operator=(const place&) = delete;
        ~place();
    };
    place locate(const std::vector<std::string>& components) const;

    enum class existing { none, file, directory, archive };
    existing probe(const place& where, const std::string& leaf) const;

    // The member's file itself, created anew, exclusively and without
    // following a link: the usual case, nothing being there yet. -1 with
    // errno set on failure (EEXIST: something is there). Until it is
    // committed or discarded, a SIGINT, SIGTERM or SIGHUP removes it.
    int create_new(const place& where, const std::string& leaf);
    // A new temporary file in the member's directory, for a member that is
    // to replace what is there; as create_new otherwise.
    int create_temporary(const place& where);
    // Closes the file being written and gives it the name `leaf` (nothing
    // to do when it has that name already), replacing what is there only
    // when `replace`; false (errno EEXIST when something is in the way),
    // the file then still there for another name or discard().
    bool commit(const place& where, const std::string& leaf, bool replace);
    // Removes the temporary file.
    void discard();

private:
    // The file is kept: nothing removes it any more.
    void forget();

    int dir_ = -1;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> protected_;
    int temporary_fd_ = -1;  // closed by commit and discard
    int temporary_dir_ = -1;
    std::string temporary_name_;
    // A caught signal removes the file being written (see tol::install_signal_cleanup).
    tol::removal_on_signal removal_;
};

}  // namespace tolvane
