// tolvane: lists, tests and extracts Tolvane archives through libtolvane.
// Copyright (c) 2026 the Tolvane developers. MIT licence.
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/console.h"
#include "tolvane/command_line.h"
#include "tolvane/commands.h"
#include "tolvane/report.h"

namespace tolvane {
namespace {

// Which standard streams are one of the files the run reads ("-": standard
// input); standard error is then at /dev/null already.
tol::archive_streams streams_on(const std::vector<std::string>& paths) {
    tol::archive_streams any;
    for (const std::string& path : paths) {
        struct stat st;
        if ((path == "-" ? ::fstat(0, &st) : ::stat(path.c_str(), &st)) != 0) continue;
        const tol::archive_streams streams = tol::guard_standard_streams(st);
        any.out = any.out || streams.out;
        any.err = any.err || streams.err;
    }
    return any;
}

}  // namespace

int run_tolvane(const std::vector<std::string>& args, const tol::console& io) {
    const parsed_command_line parsed = parse_command_line(args);
    if (!parsed.error.empty()) {
        // Nothing is read, but a file the command line names is not to take
        // the message either.
        (void)streams_on(args);
        io.say(parsed.error);
        io.say("try 'tolvane --help' for more information");
        return usage_exit;
    }
    // Before anything is written: a standard stream that is an archive
    // being read would damage it.
    const tol::archive_streams streams = streams_on(parsed.values.files);
    if (streams.out || streams.err) {
        io.say(streams.out ? "standard output is the archive being read" : "standard error is the archive being read");
        return 1;
    }
    switch (parsed.values.what) {
    case command::help: io.out.print(help_text); return 0;
    case command::version: io.out.print(version_text()); return 0;
    case command::list: return run_list(parsed.values, io);
    case command::test: return run_test(parsed.values, io);
    case command::extract: return run_extract(parsed.values, io);
    case command::scan: return run_scan(parsed.values, io);
    }
    return 0;
}

}  // namespace tolvane

int main(int argc, char** argv) {
    // On the heap, as the other programs' consoles: its buffer is large.
    const auto console = std::make_unique<tol::process_console>(tolvane::console_style);
    return console->run([&](const tol::console& io) {
        return tolvane::run_tolvane(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), io);
    });
}
