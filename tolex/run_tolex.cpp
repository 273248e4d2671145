#include "tolex/run_tolex.h"

#include <optional>

#include "extract/archive_extractor.h"
#include "extract/banner.h"
#include "platform/fatal_error.h"
#include "tolex/program_checksum.h"

namespace tol {

int run_tolex(std::span<const std::string_view> args, const console& io, const tolex_environment& env) {
    print_banner(io, env.echo_banner);

    // Options lead; only the character after the '-' counts, and they take
    // effect from left to right, so -x or a bad option ends the run at once.
    settings options;
    std::size_t next = 0;
    for (; next < args.size() && args[next].starts_with('-'); ++next) {
        const std::string_view arg = args[next];
        switch (arg.size() > 1 ? arg[1] : '\0') {
        case 'v': options.verbose = true; break;
        case 't': options.restore_times = false; break;
        case 'u': options.text_mode = true; break;
        case 'l': break;
        case 'x':
            program_checksum(env.own_path, io);
            return 0;
        default:
            throw fatal_error("Invalid option " + std::string(arg) + "\n");
        }
    }
    if (next == args.size()) {
        io.error("Usage: tolex [-v] [-t] archive [target]\n");
        return 0;
    }

    const std::string archive_name(args[next]);
    std::optional<std::string_view> target;
    if (next + 1 < args.size()) target = args[next + 1];

    archive_extractor extractor(options, io);
    extractor.extract_archive(archive_name, 0, target);
    return 0;
}

}  // namespace tol
