// library_read [-u] [-n] ARCHIVE: what tolex -t does, through the library:
// every file member written to a file of its name in the current directory
// (or, with -n, read and dropped), display members to standard output; -u
// reads in text mode. The bytes come by tolvane_read_block, without a copy
// where the library can. For timing the library against tolex.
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

// A member's file, written as tolex writes one: no room reserved past its end.
class member_file {
public:
    explicit member_file(int fd) : fd_(fd) {}
    bool write(const unsigned char* data, std::size_t size) { return write_all(fd_, data, size); }
    void close() { ::close(fd_); }

private:
    int fd_;
};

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
    tolvane_entry entry;
    int status = 0;
    while ((s = tolvane_next(reader, &entry)) == TOLVANE_OK) {
        const std::string name(reinterpret_cast<const char*>(entry.name), entry.name_length);
        const bool display = entry.kind == TOLVANE_DISPLAY;
        std::unique_ptr<member_file> out;
        if (!display && !discard) {
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
            if (fd < 0) {
                std::perror(name.c_str());
                return 1;
            }
            out = std::make_unique<member_file>(fd);
        }
        const void* block = nullptr;
        std::size_t got = 0;
        while ((s = tolvane_read_block(reader, &block, &got)) == TOLVANE_OK && got > 0) {
            const auto* bytes = static_cast<const unsigned char*>(block);
            if ((out && !out->write(bytes, got)) || (display && !write_all(1, bytes, got))) {
                std::perror(name.c_str());
                return 1;
            }
        }
        if (out) out->close();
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
