#include <string_view>
#include <vector>

#include "platform/console.h"
#include "tolist/list_archive.h"

int main(int argc, char** argv) {
    tol::process_console console;
    return console.run([&](const tol::console& io) {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return tol::run_tolist(args, io);
    });
}
