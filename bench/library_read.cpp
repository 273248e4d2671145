// library_read [-u] [-n] ARCHIVE: what tolex -t does, through the library:
// every file member written to a file of its name in the current directory
// (or, with -n, read and dropped), display members to standard output; -u
// reads in text mode. For timing the library against tolex.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tolvane.h"

namespace {

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool text = false;
    bool discard = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "-u") == 0)
            text = true;
        else if (std::strcmp(argv[arg], "-n") == 0)
            discard = true;
    }
    if (arg + 1 != argc) {
        std::fprintf(stderr, "usage: library_read [-u] [-n] ARCHIVE\n");
        return 2;
    }
    const int archive = ::open(argv[arg], O_RDONLY);
    if (archive < 0) {
        std::perror(argv[arg]);
        return 1;
    }
    tolvane_reader* reader = nullptr;
    tolvane_status s = tolvane_open_fd(&reader, archive);
    if (s != TOLVANE_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[arg], tolvane_error(reader));
        return 1;
    }
    tolvane_set_text_mode(reader, text ? 1 : 0);
    constexpr std::size_t buffer_size = 256 * 1024;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[buffer_size]);
    tolvane_entry entry;
    int status = 0;
    while ((s = tolvane_next(reader, &entry)) == TOLVANE_OK) {
        const std::string name(reinterpret_cast<const char*>(entry.name), entry.name_length);
        int out = -1;
        if (entry.kind == TOLVANE_DISPLAY)
            out = 1;
        else if (!discard)
            out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::size_t got = 0;
        while ((s = tolvane_read(reader, buffer.get(), buffer_size, &got)) == TOLVANE_OK && got > 0)
            if (out >= 0 && !write_all(out, buffer.get(), got)) {
                std::perror(name.c_str());
                return 1;
            }
        if (out > 1) ::close(out);
        if (s != TOLVANE_OK) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), tolvane_error(reader));
            status = 1;
            break;
        }
    }
    if (status == 0 && s != TOLVANE_END) {
        std::fprintf(stderr, "%s: %s\n", argv[arg], tolvane_error(reader));
        status = 1;
    }
    tolvane_close(reader);
    ::close(archive);
    return status;
}
