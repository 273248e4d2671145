#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/system.h"
#include "tolex/run_tolex.h"

int main(int argc, char** argv) {
    tol::process_console console;
    return console.run([&](const tol::console& io) {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const tol::tolex_environment env{tol::own_executable_path(argc > 0 ? argv[0] : nullptr),
                                         !console.output_is_character_device()};
        return tol::run_tolex(args, io, env);
    });
}
