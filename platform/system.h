#pragma once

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

// The full path of the running executable; `argv0` where the system cannot
// tell.
std::string own_executable_path(const char* argv0);

// Converts seconds since 1970 to local broken-down time, honouring TZ.
bool to_local_time(std::int64_t seconds, std::tm& out);

// Sets the modification and access times of an existing file to exactly
// `seconds`. Opens the file read-write without creating or truncating it;
// does nothing when that fails, and ignores a refused change.
void set_file_time(const char* name, std::int64_t seconds);

}  // namespace tol
