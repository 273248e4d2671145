// Runs a fuzz target over saved inputs without libFuzzer, so that every
// build, with any compiler, replays the corpus:
//   replay_<target> [-timeout=SECONDS] FILE_OR_DIRECTORY...
// Each input must finish within the timeout (default 10 seconds); a hang,
// like a crash or a failed check, ends the replay with a non-zero exit code.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

char timeout_note[4200];
std::size_t timeout_note_length = 0;

void on_timeout(int) {
    [[maybe_unused]] const ssize_t ignored = ::write(2, timeout_note, timeout_note_length);
    ::_exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned timeout = 10;
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("-timeout=")) {
            timeout = static_cast<unsigned>(std::strtoul(argv[i] + 9, nullptr, 10));
            continue;
        }
        const std::filesystem::path path = std::filesystem::absolute(arg);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (std::filesystem::is_regular_file(path)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "replay: no such input: %s\n", argv[i]);
            return 2;
        }
    }
    // An empty corpus would make the replay pass without testing anything.
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs given\n");
        return 2;
    }

    char* no_args[] = {argv[0], nullptr};
    int init_argc = 1;
    char** init_argv = no_args;
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&init_argc, &init_argv);
    std::signal(SIGALRM, on_timeout);

    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        timeout_note_length = static_cast<std::size_t>(std::snprintf(
            timeout_note, sizeof timeout_note, "replay: timeout after %u s on %s\n", timeout, path.c_str()));
        timeout_note_length = std::min(timeout_note_length, sizeof timeout_note - 1);
        ::alarm(timeout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ::alarm(0);
    }
    std::printf("replay: %zu inputs passed\n", inputs.size());
    return 0;
}
