#pragma once

#include <csignal>
#include <cstdint>
#include <fcntl.h>

// What a signal that ends the run must tidy up first. A process installs the
// handlers once; each file that must not outlive a caught signal is then
// registered for as long as that holds:
// - a named temporary file, which the handler removes;
// - an open file with room reserved past what was written, which the
//   handler cuts back to that length.
// The handler then ends the process as the signal would have.
//
// Registration is safe against the handler at any point: a slot becomes
// visible to it only once it is complete, and the length of a truncation is
// one lock-free atomic store, cheap enough to make after every write.
namespace tol {

// Once per process (later calls do nothing):
// - SIGINT, SIGTERM, SIGHUP and SIGQUIT get the clean-up handler where they
//   are at their default disposition; an ignored or already handled signal
//   is left as it is;
// - SIGPIPE and SIGXFSZ, where at their default, are ignored, so that a
//   write to a closed pipe or past the file-size limit fails (EPIPE, EFBIG)
//   and is reported instead of ending the process without a word.
// Each program calls it as it starts (process_console does); a file
// registered in a process without it is simply not tidied up.
void install_signal_cleanup() noexcept;

// The signals the clean-up handler takes over.
inline constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// While armed, a caught signal removes the file of that name, relative to
// the directory `dir` (AT_FDCWD: the current directory).
class removal_on_signal {
public:
    removal_on_signal() = default;
    ~removal_on_signal() { disarm(); }
    removal_on_signal(const removal_on_signal&) = delete;
    removal_on_signal& operator=(const removal_on_signal&) = delete;

    // The name is copied. False when it is too long (PATH_MAX) or every
    // slot is taken; nothing is then registered.
    bool arm(const char* name, int dir = AT_FDCWD) noexcept;
    void disarm() noexcept;
    bool armed() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// While armed, a caught signal truncates the open descriptor to the length
// last set, giving back whatever was reserved past it.
class truncation_on_signal {
public:
    truncation_on_signal() = default;
    ~truncation_on_signal() { disarm(); }
    truncation_on_signal(const truncation_on_signal&) = delete;
    truncation_on_signal& operator=(const truncation_on_signal&) = delete;

    // False when every slot is taken.
    bool arm(int fd, std::int64_t length) noexcept;
    void set_length(std::int64_t length) noexcept;
    void disarm() noexcept;
    bool armed() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

}  // namespace tol
