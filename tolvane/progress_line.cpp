/*
 * Draws a status line over itself on standard error, limited by a monotonic clock, and wipes it
 * again when cleared.
 */
#include "tolvane/progress_line.h"

#include <cinttypes>
#include <cstdio>
#include <time.h>

#include "tolvane/commands.h"

namespace tolvane {

void progress_line::show(const std::string& name, std::uint64_t bytes) {
    if (!on_) return;
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // The first call only starts the clock: begun at 5000 ms, nothing is drawn before 6000, then
    // at most every 250 ms.
    if (start_ms_ < 0) start_ms_ = ms;
    // A short run shows nothing.
    if (ms - start_ms_ < 1000 || ms - last_ms_ < 250) return;
    last_ms_ = ms;
    char text[64];
    std::snprintf(text, sizeof text, " %" PRIu64 " MiB", bytes >> 20);
    const std::string line = "\rtolvane: " + shown(name).substr(0, 50) + text + "\033[K";
    io_.error(line);
    drawn_ = true;
}

void progress_line::clear() {
    if (!drawn_) return;
    io_.error("\r\033[K");
    drawn_ = false;
}

}  // namespace tolvane
