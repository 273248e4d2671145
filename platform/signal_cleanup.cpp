#include "platform/signal_cleanup.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <unistd.h>

namespace tol {
namespace {

// A handler can reach nothing but process-wide storage. Each slot is free,
// being filled or armed; the handler looks only at armed ones, so a slot
// that is half written is never acted on.
enum slot_state : int { slot_free, slot_filling, slot_armed };

struct removal_slot {
    std::atomic<int> state{slot_free};
    int dir = 0;  // set when armed; zero keeps the table out of the file
    char name[PATH_MAX] = {};
};

struct truncation_slot {
    std::atomic<int> state{slot_free};
    int fd = -1;
    std::atomic<std::int64_t> length{0};
};

// Lock-free atomics are the only shared data a handler may touch.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// A run has a temporary file or two and one member file open at a time;
// threads of a packer may add a few.
constexpr int slot_count = 8;
constinit removal_slot removals[slot_count];
constinit truncation_slot truncations[slot_count];
constinit std::atomic<bool> installed{false};

template <typename Slot>
int claim(Slot (&slots)[slot_count]) {
    for (int i = 0; i < slot_count; ++i) {
        int expected = slot_free;
        if (slots[i].state.compare_exchange_strong(expected, slot_filling)) return i;
    }
    return -1;
}

extern "C" void clean_up_and_reraise(int signal_number) {
    // Cut the files back first: their room past the end is the larger loss.
    for (truncation_slot& slot : truncations)
        if (slot.state.load(std::memory_order_acquire) == slot_armed) {
            const int result = ::ftruncate(slot.fd, static_cast<off_t>(slot.length.load(std::memory_order_relaxed)));
            (void)result;  // nothing more can be done about it here
        }
    for (removal_slot& slot : removals)
        if (slot.state.load(std::memory_order_acquire) == slot_armed) (void)::unlinkat(slot.dir, slot.name, 0);
    // The handler was reset to the default disposition as it was entered
    // and does not hold its own signal back: raising it ends the process as
    // that signal does.
    (void)::raise(signal_number);
}

}  // namespace

void install_signal_cleanup() noexcept {
    if (installed.exchange(true)) return;
    // The first two are ignored, the others handled; a handler's own
    // function (SA_SIGINFO) is never SIG_DFL either.
    constexpr int taken_over[] = {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction act {};
    // One clean-up at a time: the other signals wait until the first has
    // ended the process.
    act.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&act.sa_mask);
    for (const int s : cleanup_signals) sigaddset(&act.sa_mask, s);
    for (std::size_t i = 0; i < std::size(taken_over); ++i) {
        struct sigaction old;
        if (::sigaction(taken_over[i], nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        act.sa_handler = i < 2 ? SIG_IGN : clean_up_and_reraise;
        (void)::sigaction(taken_over[i], &act, nullptr);
    }
}

bool removal_on_signal::arm(const char* name, int dir) noexcept {
    disarm();
    const std::size_t length = std::strlen(name);
    if (length >= PATH_MAX) return false;
    const int slot = claim(removals);
    if (slot < 0) return false;
    removal_slot& s = removals[slot];
    std::memcpy(s.name, name, length + 1);
    s.dir = dir;
    s.state.store(slot_armed, std::memory_order_release);
    slot_ = slot;
    return true;
}

void removal_on_signal::disarm() noexcept {
    if (slot_ < 0) return;
    removals[slot_].state.store(slot_free, std::memory_order_release);
    slot_ = -1;
}

bool truncation_on_signal::arm(int fd, std::int64_t length) noexcept {
    disarm();
    const int slot = claim(truncations);
    if (slot < 0) return false;
    truncation_slot& s = truncations[slot];
    s.fd = fd;
    s.length.store(length, std::memory_order_relaxed);
    s.state.store(slot_armed, std::memory_order_release);
    slot_ = slot;
    return true;
}

void truncation_on_signal::set_length(std::int64_t length) noexcept {
    if (slot_ >= 0) truncations[slot_].length.store(length, std::memory_order_relaxed);
}

void truncation_on_signal::disarm() noexcept {
    if (slot_ < 0) return;
    truncations[slot_].state.store(slot_free, std::memory_order_release);
    slot_ = -1;
}

}  // namespace tol
