// Runs a program with a file-size limit, the way a full disk looks to it:
//   with_file_size_limit BYTES PROGRAM [ARGUMENT...]
// A write that would pass the limit fails with EFBIG (the signal that would
// otherwise end the program is ignored), and a write that straddles it is
// cut short at the limit.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: with_file_size_limit BYTES PROGRAM [ARGUMENT...]\n");
        return 127;
    }
    const rlim_t bytes = std::strtoull(argv[1], nullptr, 10);
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
        std::perror("with_file_size_limit");
        return 127;
    }
    ::execv(argv[2], argv + 2);
    std::perror("with_file_size_limit: exec");
    return 127;
}
