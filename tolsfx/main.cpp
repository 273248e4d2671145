#include <memory>
#include <optional>

#include "extract/archive_extractor.h"
#include "extract/banner.h"
#include "platform/console.h"
#include "platform/system.h"
#include "tolsfx/stub_size.h"

// A self-extracting file is this program with an archive appended: it
// extracts that archive into the current directory, verbosely, restoring
// file times, and takes no arguments at all. The run's large buffers live on
// the heap.
int main(int, char** argv) {
    const auto console = std::make_unique<tol::process_console>();
    return console->run([&](const tol::console& io) {
        tol::own_executable self = tol::open_own_executable(argv[0]);
        if (self.fd) tol::refuse_archive_as_standard_stream(self.fd.get());
        tol::print_banner(io, !console->output_is_character_device());
        const tol::settings options{.verbose = true, .restore_times = true, .text_mode = false};
        const auto extractor = std::make_unique<tol::archive_extractor>(options, io);
        extractor->extract_archive(self.name, tol::stub_size(), std::nullopt, std::move(self.fd));
        return 0;
    });
}
