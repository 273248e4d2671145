// locate_speed FILE: tolvane_locate over the whole file in memory, which
// should hold no archive; prints the median rate of nine passes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tolvane.h"

// Loads the file once, outside the timed region, then times nine passes of tolvane_locate over the
// same buffer and prints the middle rate. With no archive in the data a pass is a single call, and
// any hit is reported on stderr because it changes what was timed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: locate_speed FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> rates;
    for (int pass = 0; pass < 9; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        tolvane_extent extent;
        std::size_t found = 0;
        // After a hit at offset 100 the search resumes at 101; extent is read only after a call
        // that returned TOLVANE_OK.
        for (std::size_t at = 0; tolvane_locate(data.data(), data.size(), at, &extent) == TOLVANE_OK;
             at = static_cast<std::size_t>(extent.offset) + 1)
            ++found;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rates.push_back(static_cast<double>(data.size()) / took.count() / 1e9);
        if (found != 0) std::fprintf(stderr, "locate_speed: %zu archives found in %s\n", found, argv[1]);
    }
    std::sort(rates.begin(), rates.end());
    // Index 4 is the median only for nine sorted rates, so it must change with the pass count.
    std::printf("tolvane_locate, %zu bytes with no archive: %.2f GB/s (median of 9)\n", data.size(), rates[4]);
    return 0;
}
