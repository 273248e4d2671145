// set_stub_size FILE: writes the size of FILE into the stub-size record that
// the self-extracting stub carries, in place, without changing the size.
// The file must already be stripped of every section that a later strip
// would remove, or that strip would leave the size wrong.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "format/stub_size.h"

namespace {

bool removable_by_strip(std::string_view name) {
    return name == ".symtab" || name == ".strtab" || name == ".comment" || name == ".note" ||
           name.starts_with(".debug") || name.starts_with(".zdebug");
}

template <typename T>
bool read_at(const std::vector<char>& file, std::size_t offset, T& out) {
    if (offset > file.size() || file.size() - offset < sizeof out) return false;
    std::memcpy(&out, file.data() + offset, sizeof out);
    return true;
}

// The name of the first section of an ELF file of the host's byte order that
// strip would remove; empty when there is none, or the file is not ELF.
template <typename Ehdr, typename Shdr>
std::string first_removable_section(const std::vector<char>& file) {
    Ehdr header;
    if (!read_at(file, 0, header) || header.e_shentsize != sizeof(Shdr)) return {};
    Shdr names;
    if (!read_at(file, header.e_shoff + std::size_t{header.e_shstrndx} * sizeof(Shdr), names)) return {};
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Shdr section;
        if (!read_at(file, header.e_shoff + i * sizeof(Shdr), section)) return {};
        const std::size_t at = names.sh_offset + section.sh_name;
        if (at >= file.size()) return {};
        const std::string name(file.data() + at, strnlen(file.data() + at, file.size() - at));
        if (removable_by_strip(name)) return name;
    }
    return {};
}

std::string first_removable_section(const std::vector<char>& file) {
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return {};
    if (file[EI_CLASS] == ELFCLASS64) return first_removable_section<Elf64_Ehdr, Elf64_Shdr>(file);
    if (file[EI_CLASS] == ELFCLASS32) return first_removable_section<Elf32_Ehdr, Elf32_Shdr>(file);
    return {};
}

}  // namespace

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
    if (const std::string section = first_removable_section(file); !section.empty()) {
        std::fprintf(stderr, "set_stub_size: %s still holds section %s, which a later strip would remove\n", argv[1],
                     section.c_str());
        return 1;
    }
    const std::size_t marker_size = sizeof tol::stub_size_marker;
    std::size_t found = 0, at = 0;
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
    unsigned char le[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                           static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    std::FILE* f = std::fopen(argv[1], "r+b");
    const long offset = static_cast<long>(at + offsetof(tol::stub_size_record, size));
    if (f == nullptr || std::fseek(f, offset, SEEK_SET) != 0 || std::fwrite(le, 1, 4, f) != 4 || std::fclose(f) != 0) {
        std::fprintf(stderr, "set_stub_size: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
