#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/shown_name.h"
#include "tolvane/charset.h"
#include "tolvane/command_line.h"

namespace tolvane {

// The command's console: bytes unchanged on standard output, and each
// message a line of its own that begins with "tolvane: " (io.say).
inline constexpr tol::console_style console_style{
    .text_output = false,
    .out_of_memory = "tolvane: out of memory\n",
    .output_failed = "tolvane: cannot write standard output\n",
    .prefix = "tolvane: ",
};

// The whole of one run in a console with that style: the arguments after
// the program's name; returns the exit code.
int run_tolvane(const std::vector<std::string>& args, const tol::console& io);

// Each command: the settings, the console; returns the exit code.
int run_list(const settings& s, const tol::console& io);
int run_test(const settings& s, const tol::console& io);
int run_extract(const settings& s, const tol::console& io);
int run_scan(const settings& s, const tol::console& io);

// A name or path as a message shows it: C0 controls as tol::shown_name
// shows them, and the C1 controls a code page gives too (shown_text).
inline std::string shown(std::string_view name) { return shown_text(name); }

// Usage errors end the run with this exit code; damage, limits and failures with 1.
constexpr int usage_exit = 2;

}  // namespace tolvane
