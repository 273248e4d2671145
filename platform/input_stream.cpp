/*
 * Serves reads and moves from the current window and turns to the two callbacks only when the
 * window cannot satisfy them. The position is derived from the window's end position and the
 * unread bytes, so next_ can move alone inside a window, while a new window must come with its own
 * end position.
 */
#include "platform/input_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/message.h"

namespace tol {

std::size_t input_stream::read(unsigned char* buffer, std::size_t size) {
    const std::size_t total = std::min(size, static_cast<std::size_t>(end_ - next_));
    if (total > 0) {
        std::memcpy(buffer, next_, total);
        next_ += total;
    }
    if (total == size) return total;
    return total + read_past_window(buffer + total, size - total);
}

std::size_t input_stream::read_past_window(unsigned char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size && refill()) {
        // A fresh window has next_ at its beginning, so its full size is available.
        const std::size_t n = std::min(size - total, window_size());
        std::memcpy(buffer + total, next_, n);
        next_ += n;
        total += n;
    }
    return total;
}

bool input_stream::seek(std::int64_t position) {
    if (position < 0) return false;
    const std::int64_t window_start = end_position_ - static_cast<std::int64_t>(window_size());
    // The end itself is included: next_ then equals end_, and the next read refills.
    if (position >= window_start && position <= end_position_) {
        next_ = begin_ + (position - window_start);
        return true;
    }
    if (reposition(position)) return true;
    // Only forward from here: what was read is gone.
    if (position < tell()) fail(ESPIPE);
    while (end_position_ < position) {
        if (!refill()) {
            // Past the end, where a seek would have put it.
            clear_window(position);
            return true;
        }
    }
    // The target lies in the last window read. With windows of 32768 bytes, a move to 70000 stops
    // at end position 98304 and steps back 28304 bytes from end_.
    next_ = end_ - (end_position_ - position);
    return true;
}

int input_stream::refill_and_get() {
    // A refill may succeed yet leave an empty window, which must not be dereferenced.
    if (!refill() || next_ == end_) return -1;
    return *next_++;
}

void input_stream::fail(int error) const { throw_fatal({"Cannot read archive ", name_, ": ", std::strerror(error), "\n"}); }

memory_input::memory_input(std::span<const unsigned char> bytes, std::string_view name)
    : input_stream(name, [](input_stream&) { return false; }, &memory_input::reposition), bytes_(bytes) {
    // The whole span is the first window, so the refill callback has nothing to add and just
    // reports the end.
    set_window(bytes_.data(), bytes_.size(), static_cast<std::int64_t>(bytes_.size()));
}

bool memory_input::reposition(input_stream& self, std::int64_t position) {
    auto& in = static_cast<memory_input&>(self);
    const auto size = static_cast<std::int64_t>(in.bytes_.size());
    if (position >= size) {
        in.clear_window(position);
    } else {
        const auto start = static_cast<std::size_t>(position);
        // The window runs from the target to the end of the data, so its end position stays the
        // full size; going back before the target needs another reposition.
        in.set_window(in.bytes_.data() + start, in.bytes_.size() - start, size);
    }
    return true;
}

}  // namespace tol
