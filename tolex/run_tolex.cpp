#include "tolex/run_tolex.h"

#include <memory>
#include <optional>

#include "extract/archive_extractor.h"
#include "extract/banner.h"
#include "platform/fatal_error.h"
#include "platform/system.h"
#include "tolex/program_checksum.h"

namespace tol {

int run_tolex(std::span<const std::string_view> args, const console& io, const tolex_environment& env) {
    // Options lead; only the character after the '-' counts, and they take
    // effect from left to right, so -x or a bad option ends the run at once,
    // after the banner.
    settings options;
    std::size_t next = 0;
    char stop = '\0';  // 'x', or '?' for a bad option
    for (; stop == '\0' && next < args.size() && args[next].starts_with('-'); ++next) {
        const std::string_view arg = args[next];
        switch (arg.size() > 1 ? arg[1] : '\0') {
        case 'v': options.verbose = true; break;
        case 't': options.restore_times = false; break;
        case 'u': options.text_mode = true; break;
        case 'l': break;
        case 'x': stop = 'x'; break;
        default: stop = '?'; break;
        }
    }

    // The archive is opened before the banner, which must not reach it
    // through a standard stream. A name that cannot be opened here gets its
    // message in the usual place, after the banner.
    unique_fd archive;
    if (stop == '\0' && next < args.size()) {
        const std::string name(args[next]);
        if (entry_exists(name.c_str())) archive = open_file(name.c_str(), "rb");
        if (archive) refuse_archive_as_standard_stream(archive.get());
    }

    print_banner(io, env.echo_banner);
    if (stop == 'x') {
        const own_executable self = open_own_executable(env.argv0.c_str());
        program_checksum(self, io);
        return 0;
    }
    if (stop == '?') throw fatal_error("Invalid option " + std::string(args[next - 1]) + "\n");
    if (next == args.size()) {
        io.error("Usage: tolex [-v] [-t] archive [target]\n");
        return 0;
    }

    const std::string archive_name(args[next]);
    std::optional<std::string_view> target;
    if (next + 1 < args.size()) target = args[next + 1];

    const auto extractor = std::make_unique<archive_extractor>(options, io);
    extractor->extract_archive(archive_name, 0, target, std::move(archive));
    return 0;
}

}  // namespace tol
