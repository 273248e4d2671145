#pragma once

#include "tolvane/command_line.h"
#include "tolvane/output.h"

namespace tolvane {

// Each command: the settings, standard output; returns the exit code.
int run_list(const settings& s, output& out);
int run_test(const settings& s, output& out);
int run_extract(const settings& s, output& out);
int run_scan(const settings& s, output& out);
int run_convert(const settings& s, output& out);

// Usage errors end the run with this exit code; damage, limits and failures with 1.
constexpr int usage_exit = 2;

}  // namespace tolvane
