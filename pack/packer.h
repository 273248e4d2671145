#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/archive_builder.h"
#include "pack/archive_target.h"
#include "pack/inputs.h"
#include "platform/console.h"

namespace tol::pack {

// One run of the packer as the command line asks for it.
struct pack_request {
    std::string archive;
    input_request inputs;
    bool self_extracting = false;
    std::string stub;  // the stub for a self-extracting file
    bool force = false;          // a regular file that is no archive may be replaced
    bool checksums = true;       // the integrity trailer after the archive
    bool store_only = false;
    bool verbose = false;        // a line per member on standard output
    bool show_progress = false;  // a progress line on standard error for large members
    clear_setting clear;
    unsigned jobs = 1;
};

// Everything that can be told before anything is written: the archive's
// path, the stub and every input. Nothing is written when `refusals` holds
// anything.
struct pack_plan {
    std::optional<archive_target> target;
    std::vector<unsigned char> stub;
    input_check inputs;
    std::vector<std::string> refusals;  // the target's and the stub's, then the inputs'
};

pack_plan plan_pack(const pack_request& request);

// Writes the archive the plan describes into a file nobody sees and links it
// under the archive's name only when it is whole; `before_commit` runs just
// before that and may throw to stop it (a failed standard output). Any
// failure is a fatal_error, and the old archive, if any, is then untouched.
void write_archive(const pack_request& request, pack_plan& plan, const console& io,
                   const std::function<void()>& before_commit);

}  // namespace tol::pack
