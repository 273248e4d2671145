#include <memory>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "tolist/list_archive.h"

int main(int argc, char** argv) {
    // On the heap, as the run's other large buffers.
    const auto console = std::make_unique<tol::process_console>();
    return console->run([&](const tol::console& io) {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return tol::run_tolist(args, io);
    });
}
