#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/message.h"
#include "platform/signal_cleanup.h"
#include "platform/system.h"

namespace tol {

closed_descriptors reserve_standard_descriptors() {
    closed_descriptors closed;
    bool* const flags[3] = {&closed.in, &closed.out, &closed.err};
    // Standard output is opened read-only, so that every write to it fails
    // as it would on a closed descriptor.
    const int modes[3] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st;
        if (::fstat(fd, &st) == 0 || errno != EBADF) continue;
        *flags[fd] = true;
        // open gives the lowest free descriptor: this one, as those below
        // it are open by now. The mode argument, unused without O_CREAT,
        // spares the check that a fortified open makes of flags it cannot
        // see at compile time.
        (void)::open("/dev/null", modes[fd], 0);
    }
    return closed;
}

archive_streams guard_standard_streams(const struct stat& archive) {
    archive_streams streams;
    if (S_ISCHR(archive.st_mode)) return streams;
    const auto is_archive = [&archive](int fd) {
        struct stat st;
        return ::fstat(fd, &st) == 0 && st.st_dev == archive.st_dev && st.st_ino == archive.st_ino;
    };
    streams.err = is_archive(2);
    if (streams.err) {
        // The lowest free descriptor is 2 again: 0 and 1 are always open.
        // Should /dev/null fail to open, it stays closed, which loses the
        // message as well.
        ::close(2);
        (void)::open("/dev/null", O_WRONLY, 0);
    }
    streams.out = is_archive(1);
    return streams;
}

void refuse_archive_as_standard_stream(int archive_fd) {
    struct stat archive;
    if (::fstat(archive_fd, &archive) != 0) return;
    const archive_streams streams = guard_standard_streams(archive);
    if (streams.out) throw_fatal({"Standard output is the archive being read\n"});
    if (streams.err) throw_fatal({"Standard error is the archive being read\n"});
}

process_console::process_console(console_style style)
    : closed_(reserve_standard_descriptors()),
      out_sink_(1),
      err_sink_(2),
      in_(0),
      program_(out_sink_, err_sink_, in_, style) {
    install_signal_cleanup();
}

bool process_console::output_is_character_device() const { return !closed_.out && is_character_device(1); }

}  // namespace tol
