#pragma once

#include <csignal>
#include <fcntl.h>

// What a signal that ends the run must tidy up first. A process installs the
// handlers once; each named temporary file that must not outlive a caught
// signal is then registered for as long as that holds, and the handler
// removes it before it ends the process as the signal would have.
//
// Registration is safe against the handler at any point: a slot becomes
// visible to it only once it is complete.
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

// Holds every signal back for its lifetime, while a named file and its
// registration change together: a handler then never sees a file that is
// not registered, nor a registered name that belongs to someone else.
class signals_held {
public:
    signals_held() noexcept {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_;
};

}  // namespace tol
