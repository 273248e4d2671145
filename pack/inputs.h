#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/archive_builder.h"
#include "pack/archive_target.h"

namespace tol::pack {

// What the command line names to pack.
struct input_request {
    std::vector<std::string> displays;  // display members, in order
    std::vector<std::string> files;     // file operands, in order
    bool keep_paths = false;            // members named by the paths as given
    bool recursive = false;             // a directory operand packs the files below it
    bool concatenated = false;          // "Tolvane.cat" is then taken
};

// An input that passed every check, with what its status said then.
struct checked_input {
    member_input member;
    std::uint64_t size = 0;
};

struct input_check {
    std::vector<checked_input> inputs;  // displays first, then files
    std::vector<std::string> refusals;  // whole lines; any one stops the run
    std::vector<std::string> notes;     // whole lines that stop nothing
};

// The member name of a file given on the command line: its base name, or
// the path as given when `keep_path` is set.
std::string member_name_of(std::string_view path, bool keep_path);

// Checks every input before anything is written and reports every problem
// found, not only the first: files that cannot be read, are not regular
// files, are too large or too old or new for a time stamp, names the
// readers could not take, "Tolvane.cat" in a concatenated archive, two file
// members of one name, and the archive itself (`archive`) among the inputs.
// With `recursive`, a directory operand stands for the regular files below
// it, sorted by path, named by their paths; links, devices, pipes and
// sockets there, and the archive itself, are skipped with a note each.
input_check check_inputs(const input_request& request, const std::optional<file_identity>& archive);

// The names read from a --files-from list: one a line, or NUL-separated;
// empty ones are dropped.
std::vector<std::string> split_file_list(std::string_view list, bool null_separated);

}  // namespace tol::pack
