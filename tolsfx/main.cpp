#include <optional>

#include "extract/archive_extractor.h"
#include "extract/banner.h"
#include "platform/console.h"
#include "platform/system.h"
#include "tolsfx/stub_size.h"

// A self-extracting file is this program with an archive appended: it
// extracts that archive into the current directory, verbosely, restoring
// file times, and takes no arguments at all. The run's large buffers are
// static, off the stack: on the heap they would cost the stub more code.
int main(int, char** argv) {
    static tol::process_console console;
    return console.run([&](const tol::console& io) {
        tol::own_executable self = tol::open_own_executable(argv[0]);
        if (self.fd) tol::refuse_archive_as_standard_stream(self.fd.get());
        tol::print_banner(io, !console.output_is_character_device());
        static tol::archive_extractor extractor({.verbose = true, .restore_times = true, .text_mode = false}, io);
        extractor.extract_archive(self.name, tol::stub_size(), std::nullopt, std::move(self.fd));
        return 0;
    });
}
