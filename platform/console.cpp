#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/member_file.h"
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

void refuse_archive_as_standard_stream(int archive_fd) {
    struct stat st;
    if (::fstat(archive_fd, &st) != 0 || S_ISCHR(st.st_mode)) return;
    const std::optional<file_identity> archive = identity_of(archive_fd);
    const bool error_is_archive = identity_of(2) == archive;
    if (error_is_archive) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC, 0);
        if (null >= 0) {
            (void)::dup2(null, 2);
            ::close(null);
        } else {
            ::close(2);  // nothing may reach the archive
        }
    }
    if (identity_of(1) == archive) throw fatal_error("Standard output is the archive being read\n");
    if (error_is_archive) throw fatal_error("Standard error is the archive being read\n");
}

process_console::process_console()
    : closed_(reserve_standard_descriptors()),
      out_sink_(1),
      err_sink_(2),
      in_(0),
      program_(out_sink_, err_sink_, in_) {
    install_signal_cleanup();
}

bool process_console::output_is_character_device() const { return !closed_.out && is_character_device(1); }

}  // namespace tol
