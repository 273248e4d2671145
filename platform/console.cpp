#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "platform/fatal_error.h"
#include "platform/system.h"

namespace tol {

int program_console::run(const std::function<int(const tol::console&)>& body) {
    int code;
    try {
        code = body(console_);
    } catch (const fatal_error& e) {
        console_.error(e.message());
        code = 1;
    } catch (const std::bad_alloc&) {
        console_.error("Unable to allocate memory\n");
        code = 1;
    }
    out_.flush();
    if (out_sink_.failed()) {
        console_.error("Cannot write standard output\n");
        code = 1;
    }
    return code;
}

closed_descriptors reserve_standard_descriptors() {
    closed_descriptors closed;
    bool* const flags[3] = {&closed.in, &closed.out, &closed.err};
    // Standard output is opened read-only, so that every write to it fails
    // as it would on a closed descriptor.
    const int modes[3] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        *flags[fd] = true;
        // The lowest free descriptor is this one, as those below it are open.
        const int null_fd = ::open("/dev/null", modes[fd]);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    return closed;
}

process_console::process_console()
    : closed_(reserve_standard_descriptors()),
      err_sink_(2, "standard error", fd_sink::on_failure::remember),
      in_(0),
      program_(out_sink_, err_sink_, in_) {}

bool process_console::output_is_character_device() const { return !closed_.out && is_character_device(1); }

}  // namespace tol
