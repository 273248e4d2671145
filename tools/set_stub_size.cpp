// set_stub_size FILE: writes the size of FILE into the stub-size record that
// the self-extracting stub carries, in place, without changing the size.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tolsfx/stub_size.h"

// Loads the whole file, scans it for the marker and, only if exactly one record turns up, reopens
// the file to overwrite that record's four size bytes. An unreadable file loads as empty, so it
// ends as zero records found.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: set_stub_size FILE\n", stderr);
        return 2;
    }
    std::vector<char> file;
    {
        std::ifstream in(argv[1], std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t marker_size = sizeof tol::stub_size_marker;
    std::size_t found = 0, at = 0;
    // Adding to i rather than subtracting from the size keeps files shorter than a record from
    // wrapping around.
    for (std::size_t i = 0; i + sizeof(tol::stub_size_record) <= file.size(); ++i)
        if (std::memcmp(file.data() + i, tol::stub_size_marker, marker_size) == 0) {
            ++found;
            at = i;
        }
    if (found != 1) {
        std::fprintf(stderr, "set_stub_size: %zu stub-size records in %s, expected one\n", found, argv[1]);
        return 1;
    }
    const auto size = static_cast<std::uint32_t>(file.size());
    // Low byte first on any host: 0x00012345 becomes 45 23 01 00.
    unsigned char le[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                           static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    // Mode r+b keeps the existing contents, where wb would empty the file.
    std::FILE* f = std::fopen(argv[1], "r+b");
    const long offset = static_cast<long>(at + offsetof(tol::stub_size_record, size));
    // Buffered bytes may reach the file only at fclose, so its result counts too.
    if (f == nullptr || std::fseek(f, offset, SEEK_SET) != 0 || std::fwrite(le, 1, 4, f) != 4 || std::fclose(f) != 0) {
        std::fprintf(stderr, "set_stub_size: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
