#include <optional>

#include "extract/archive_extractor.h"
#include "extract/banner.h"
#include "platform/console.h"
#include "platform/system.h"
#include "tolsfx/stub_size.h"

// A self-extracting file is this program with an archive appended: it
// extracts that archive into the current directory, verbosely, restoring
// file times, and takes no arguments at all.
int main(int, char** argv) {
    tol::process_console console;
    return console.run([&](const tol::console& io) {
        tol::print_banner(io, !console.output_is_character_device());
        const tol::settings options{.verbose = true, .restore_times = true, .text_mode = false};
        tol::archive_extractor extractor(options, io);
        extractor.extract_archive(tol::own_executable_path(argv[0]), tol::stub_size(), std::nullopt);
        return 0;
    });
}
