// tolpack: packs files into an archive, for examples, benchmarks and tests.
//
//   tolpack [-C] ARCHIVE [-s|-c] [-d] FILE...
//
//   -s  store the files that follow        -c  compress them (the default)
//   -d  the next file is a display member  -C  make a concatenated archive
//   -k  compress with a clear code whenever the string table fills up
//
//   --clear=never|full|N before the archive sets the clear-code policy of
//   every compressed member: none, when the table fills, or every N codes.
//
// Member names are the files' base names; time stamps their modification
// times.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "tools/archive_writer.h"

namespace {

bool read_file(const std::string& path, tol::writer::bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int usage() {
    std::fputs("Usage: tolpack [-C] [--clear=never|full|N] ARCHIVE [-s|-c|-k] [-d] FILE...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tol::writer;
    int i = 1;
    bool concatenate = false;
    compress_options options;
    for (; i < argc && std::string_view(argv[i]).starts_with('-') ; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-C") {
            concatenate = true;
        } else if (arg == "--clear=never") {
            options = {};
        } else if (arg == "--clear=full") {
            options = {.clear_when_full = true};
        } else if (arg.starts_with("--clear=")) {
            options = {.clear_interval = static_cast<unsigned>(std::strtoul(argv[i] + 8, nullptr, 10))};
            if (options.clear_interval == 0) return usage();
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    const std::string archive_path = argv[i++];

    archive plain;
    bool compress = true;
    bool display_next = false;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-s") { compress = false; continue; }
        if (arg == "-c") { compress = true; options.clear_when_full = false; continue; }
        if (arg == "-k") { compress = true; options.clear_when_full = true; continue; }
        if (arg == "-d") { display_next = true; continue; }
        bytes contents;
        if (!read_file(argv[i], contents)) {
            std::fprintf(stderr, "tolpack: cannot read %s\n", argv[i]);
            return 1;
        }
        struct stat st {};
        ::stat(argv[i], &st);
        const auto stamp = static_cast<std::int32_t>(st.st_mtime);
        const std::string name = base_name(argv[i]);
        // Readers take at most 78 name bytes, up to a line feed.
        if (name.empty() || name.size() > 78 || name.find('\n') != std::string::npos) {
            std::fprintf(stderr, "tolpack: %s cannot be a member name\n", name.c_str());
            return 1;
        }
        if (display_next)
            plain.members.push_back(compress ? compressed_display(name, contents, stamp, options) : stored_display(name, contents, stamp));
        else
            plain.members.push_back(compress ? compressed_file(name, contents, stamp, options) : stored_file(name, contents, stamp));
        display_next = false;
    }

    bytes out = build(plain);
    if (concatenate) out = build(concatenated(out, compress));

    std::FILE* f = std::fopen(archive_path.c_str(), "wb");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "tolpack: cannot write %s\n", archive_path.c_str());
        return 1;
    }
    return 0;
}
