// tolvane: lists, tests and extracts Tolvane archives through libtolvane.
// Copyright (c) 2026 the Tolvane developers. MIT licence.
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/signal_cleanup.h"
#include "tolvane/command_line.h"
#include "tolvane/commands.h"
#include "tolvane/output.h"
#include "tolvane/report.h"

int main(int argc, char** argv) {
    (void)tol::reserve_standard_descriptors();
    // A broken pipe or the file-size limit fails a write, which is reported,
    // instead of ending the process; a signal removes the file being written.
    tol::install_signal_cleanup();

    const tolvane::parsed_command_line parsed = tolvane::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        tolvane::say(parsed.error);
        tolvane::say("try 'tolvane --help' for more information");
        return tolvane::usage_exit;
    }
    tolvane::output out(1);
    int code = 0;
    switch (parsed.values.what) {
    case tolvane::command::help: out.write(tolvane::help_text); break;
    case tolvane::command::version: out.write(tolvane::version_text()); break;
    case tolvane::command::list: code = tolvane::run_list(parsed.values, out); break;
    case tolvane::command::test: code = tolvane::run_test(parsed.values, out); break;
    case tolvane::command::extract: code = tolvane::run_extract(parsed.values, out); break;
    case tolvane::command::scan: code = tolvane::run_scan(parsed.values, out); break;
    case tolvane::command::convert: code = tolvane::run_convert(parsed.values, out); break;
    }
    out.flush();
    if (out.failed()) {
        tolvane::say("cannot write standard output");
        code = 1;
    }
    return code;
}
