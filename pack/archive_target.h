#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/file.h"
#include "platform/signal_cleanup.h"

namespace tol::pack {

// The device and inode of a file, to tell it among the inputs.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_identity&) const = default;
};

// A file that nobody can see until it is committed: an unnamed file
// (O_TMPFILE) in the directory it will be linked into, where the process can
// link it (by its descriptor, which takes a privilege, or through its /proc
// link), or else a named temporary ".tolpack-XXXXXX" that a failure or a
// caught signal removes. Either way nothing is left behind unless commit()
// succeeds, and after SIGKILL nothing at all where unnamed files are to be had.
class hidden_file {
public:
    // How an unnamed file gets its name.
    enum class link_method { descriptor, proc_link };

    // Throws "tolpack: cannot write SHOWN: REASON\n". `unnamed_links` are
    // the ways an unnamed file may be linked in, tried in order; with none
    // that works the file is a named temporary, as on a system without
    // unnamed files.
    explicit hidden_file(const std::string& directory, const std::string& shown,
                         std::initializer_list<link_method> unnamed_links = {link_method::descriptor,
                                                                             link_method::proc_link});
    ~hidden_file();
    hidden_file(const hidden_file&) = delete;
    hidden_file& operator=(const hidden_file&) = delete;

    int fd() const { return fd_.get(); }
    bool unnamed() const { return unnamed_; }
    // Gives the file the name `leaf` in its directory, replacing whatever
    // entry is there (never following it); throws as above.
    void commit(const std::string& leaf);
    // Closes it; a failed close throws as above.
    void close();

private:
    [[noreturn]] void fail() const;
    // Links the unnamed file in as `name`; false with errno set when not.
    bool link_as(const std::string& name) const;

    std::string directory_;
    std::string shown_;
    unique_fd dir_fd_;
    unique_fd fd_;
    bool unnamed_ = false;
    link_method link_ = link_method::descriptor;  // of an unnamed file
    std::string temporary_;  // the named temporary's leaf, while it exists
    removal_on_signal removal_;
};

// What is at the archive's path before anything is written, and the rules
// for it: nothing there, a symbolic link (replaced, never followed), or a
// regular file that is an archive or a self-extracting file (replaced,
// keeping its mode and, where allowed, its group). Anything else is refused.
class archive_target {
public:
    // Looks at `path`; each reason to refuse it is appended to `refusals` as
    // a whole line.
    archive_target(std::string path, bool force, std::vector<std::string>& refusals);

    const std::string& path() const { return path_; }
    // The name as messages show it.
    const std::string& shown() const { return shown_; }
    std::string directory() const;
    std::string leaf() const;
    // The regular file now at the path (a link there is not followed).
    const std::optional<file_identity>& existing() const { return existing_; }

    // Sets the mode (and group) the new file is to have, then links it in:
    // a replaced file's mode, with execute permission where it has read
    // permission when `executable`; a new file's from the umask.
    void commit(hidden_file& file, bool executable) const;

private:
    std::string path_;
    std::string shown_;
    std::optional<file_identity> existing_;
    mode_t existing_mode_ = 0;
    gid_t existing_group_ = 0;
};

// True when the file at `fd` (read from its start with pread) begins with
// an archive header, or is a self-extracting file: a stub whose recorded
// size is less than the file's, with an archive header there.
bool holds_archive(int fd);

}  // namespace tol::pack
