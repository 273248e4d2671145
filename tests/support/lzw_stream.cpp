// Writes the code stream of standard input to standard output, as the
// tests' writer compresses a member (writer::lzw_compress), for the
// command-line cases that build archives with mkarchive:
//   lzw_stream [--clear-when-full] [--clear-every=N] [--adaptive] < data > codes
// (--adaptive: the clear codes and chunks of tolpack's encoder, as it packs
// by default).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/lzw_encoder.h"

int main(int argc, char** argv) {
    tol::writer::compress_options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--clear-when-full") == 0) {
            options.clear_when_full = true;
        } else if (std::strncmp(argv[i], "--clear-every=", 14) == 0) {
            options.clear_interval = static_cast<unsigned>(std::strtoul(argv[i] + 14, nullptr, 10));
        } else if (std::strcmp(argv[i], "--adaptive") == 0) {
            options.adaptive = true;
        } else {
            std::fprintf(stderr, "usage: lzw_stream [--clear-when-full] [--clear-every=N] [--adaptive] < data > codes\n");
            return 2;
        }
    }
    std::vector<unsigned char> data;
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) data.insert(data.end(), buffer, buffer + n);
    const std::vector<unsigned char> codes = tol::writer::lzw_compress(data, options);
    return std::fwrite(codes.data(), 1, codes.size(), stdout) == codes.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
