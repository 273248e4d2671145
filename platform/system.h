#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/file.h"

// The operating-system services the programs rely on, one function each.
namespace tol {

// True when a directory entry of that name exists: a file, a directory or a
// symbolic link, dangling ones included.
bool entry_exists(const char* name);

// True when the descriptor is a character device (a terminal, /dev/null); a
// failing query counts as not a character device.
bool is_character_device(int fd);

// The running program's own file, open for reading, and the name messages
// give it. Through /proc it is the running image itself, whatever its path
// holds now (a file put in its place, a deleted file, a memfd), named by
// the target of /proc/self/exe; without /proc it is the path the program
// was started by (AT_EXECFN), or `argv0` when that is missing, and the
// descriptor is left invalid: the file is then opened by that name, as any
// other.
struct own_executable {
    unique_fd fd;
    std::string name;
};
own_executable open_own_executable(const char* argv0);

// Converts seconds since 1970 to local broken-down time, honouring TZ.
bool to_local_time(std::int64_t seconds, std::tm& out);

// Gives the open file the modification and access times of its entry,
// `seconds` exactly. A refused change (a file system without times) is not
// an error and is ignored.
void restore_file_time(int fd, std::int64_t seconds);

// Writes all `size` bytes to the descriptor, going on after a signal or a
// short write; false on a failure, with errno set.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace tol
