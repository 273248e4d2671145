// make_member_archive: writes an archive of many small stored members, for
// timing the lister's walk over entry headers.
//
//   make_member_archive ARCHIVE COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/archive_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Usage: make_member_archive ARCHIVE COUNT\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    tol::writer::archive a;
    a.members.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const std::string name = "member" + std::to_string(i) + ".txt";
        // Varied lengths, so the seeks over member data differ in size.
        const std::string contents(static_cast<std::size_t>(i % 97), 'x');
        a.members.push_back(tol::writer::stored_file(name, tol::writer::to_bytes(contents),
                                                     static_cast<std::int32_t>(700000000 + i)));
    }
    const tol::writer::bytes file = tol::writer::build(a);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
