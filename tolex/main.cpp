/*
 * Hands run_tolex the arguments after the program name, none when argc is 0, and asks for an
 * echoed banner when standard output is not a character device.
 */
#include <memory>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "tolex/run_tolex.h"

int main(int argc, char** argv) {
    // On the heap, as the run's other large buffers.
    const auto console = std::make_unique<tol::process_console>();
    return console->run([&](const tol::console& io) {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const tol::tolex_environment env{argc > 0 ? argv[0] : "", !console->output_is_character_device()};
        return tol::run_tolex(args, io, env);
    });
}
