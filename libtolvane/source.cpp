/*
 * Serves archive bytes by absolute offset from memory, a descriptor, a pipe or callbacks, and lays
 * a windowed stream over a stretch of such an origin. member_source reads through origin_stream,
 * whose refill fetches the next window with the origin's read_at; over bytes in memory the window
 * is the data itself. Forward-only sources need keep_start before the first read_at, because the
 * kept bytes must begin at offset 0. A failed read comes back as -1, and origin_stream turns it
 * into the end of the data plus a flag.
 */
#include "libtolvane/source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tol::library {

// A read across the end is cut short: with 10 bytes held, 5 asked at offset 8 give 2, and at
// offset 10 give 0.
std::int64_t memory_origin::read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) {
    if (offset < 0) return -1;
    if (static_cast<std::uint64_t>(offset) >= bytes_.size()) return 0;
    const std::size_t n = std::min(size, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, bytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
}

// Loops because one read_next may deliver less than asked; only a 0 means the end, and ended_ then
// keeps the source from being asked again. position_ counts every byte taken, even when a later
// read fails.
std::int64_t forward_origin::read_fully(unsigned char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size && !ended_) {
        const std::int64_t got = read_next(buffer + total, size - total);
        if (got < 0) return -1;
        if (got == 0) ended_ = true;
        total += static_cast<std::size_t>(got);
        position_ += got;
    }
    return static_cast<std::int64_t>(total);
}

bool forward_origin::keep_start() {
    start_.resize(kept_size);
    const std::int64_t got = read_fully(start_.data(), kept_size);
    if (got < 0) return false;
    start_.resize(static_cast<std::size_t>(got));
    return true;
}

bool forward_origin::keep_start_up_to(std::size_t size) {
    // The start can grow only while position_ stands right at its end; after that, added bytes
    // would leave a gap. True here means that no read failed, not that `size` bytes are kept.
    if (ended_ || start_.size() >= size || position_ != static_cast<std::int64_t>(start_.size())) return true;
    const std::size_t kept = start_.size();
    start_.resize(size);
    const std::int64_t got = read_fully(start_.data() + kept, size - kept);
    // Cuts off the zero bytes that resize added and no read filled.
    start_.resize(got < 0 ? kept : kept + static_cast<std::size_t>(got));
    return got >= 0;
}

std::int64_t forward_origin::read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) {
    if (offset < 0) return -1;
    std::size_t total = 0;
    // The kept start first.
    if (static_cast<std::uint64_t>(offset) < start_.size()) {
        // With 65536 bytes kept and nothing read beyond them, 100 bytes at 65500 take 36 from
        // here; offset becomes 65536, equal to position_, and the source supplies the other 64.
        total = std::min(size, start_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, start_.data() + offset, total);
        offset += static_cast<std::int64_t>(total);
        if (total == size) return static_cast<std::int64_t>(total);
    }
    if (offset < position_) {
        // Behind what the source has delivered: gone.
        error_ = ESPIPE;
        return -1;
    }
    // Forward to the offset by reading.
    unsigned char discard[4096];
    while (position_ < offset && !ended_) {
        const std::int64_t want = std::min<std::int64_t>(offset - position_, sizeof discard);
        if (read_fully(discard, static_cast<std::size_t>(want)) < 0) return -1;
    }
    // The source ended before the offset. total is 0 here, since position_ is never less than the
    // kept size.
    if (position_ < offset) return static_cast<std::int64_t>(total);
    const std::int64_t got = read_fully(buffer + total, size - total);
    if (got < 0) return -1;
    return static_cast<std::int64_t>(total) + got;
}

std::int64_t fd_origin::read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        // pread leaves the descriptor's own position alone. A short count is not taken as the end,
        // only 0 is.
        const ssize_t got = ::pread(fd_, buffer + total, size - total, static_cast<off_t>(offset) + static_cast<off_t>(total));
        if (got < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(total);
}

std::int64_t pipe_origin::read_next(unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) return got;
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

seekable_io_origin::seekable_io_origin(const tolvane_io& io, void* opaque)
    : io_(io), opaque_(opaque), size_(io.size ? io.size(opaque) : -1) {
    // Any negative answer counts as unknown length.
    if (size_ < 0) size_ = -1;
}

std::int64_t seekable_io_origin::read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) {
    // Reads that follow on from each other skip the seek. Each failure sets at_ to -1, as the
    // callbacks' position is then unknown, so the next read seeks again.
    if (offset != at_) {
        if (io_.seek(opaque_, offset) != offset) {
            at_ = -1;
            error_ = EIO;
            return -1;
        }
        at_ = offset;
    }
    std::size_t total = 0;
    while (total < size) {
        const std::int64_t got = io_.read(opaque_, buffer + total, size - total);
        // A count above the room left would wrap `size - total` and carry the loop past the
        // buffer, so it counts as a failed read.
        if (got < 0 || static_cast<std::uint64_t>(got) > size - total) {
            at_ = -1;
            error_ = EIO;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    at_ += static_cast<std::int64_t>(total);
    return static_cast<std::int64_t>(total);
}

std::int64_t forward_io_origin::read_next(unsigned char* buffer, std::size_t size) {
    const std::int64_t got = io_.read(opaque_, buffer, size);
    if (got < 0 || static_cast<std::uint64_t>(got) > size) {
        error_ = EIO;
        return -1;
    }
    return got;
}

origin_stream::origin_stream(byte_origin& origin, std::int64_t start, std::int64_t length)
    : input_stream("archive", &origin_stream::refill, &origin_stream::reposition),
      origin_(origin),
      start_(start),
      length_(length) {
    const std::span<const unsigned char> all = origin.memory();
    // An empty span alone may just mean that the origin is not in memory; a size of 0 tells a
    // truly empty one apart.
    if (!all.empty() || origin.size() == 0) {
        const auto size = static_cast<std::int64_t>(all.size());
        const std::int64_t from = std::min(start, size);
        std::int64_t to = size;
        // Of 100 bytes, start 30 and length 50 end at 80; length 90 leaves the end at 100.
        // Comparing with `to - from` avoids a sum that could overflow.
        if (length >= 0 && length < to - from) to = from + length;
        memory_ = all.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        set_window(memory_.data(), memory_.size(), static_cast<std::int64_t>(memory_.size()));
    } else {
        // The expander copies its 4 KiB blocks out of the window into a block
        // that begins a page (see archive_reader); half a page apart, the
        // copy's loads never wait on its own stores (4K aliasing).
        buffer_.reset(static_cast<unsigned char*>(std::aligned_alloc(page, buffer_size + page)));
        if (!buffer_) throw std::bad_alloc();
        // The extra page allocated leaves room for a full buffer_size after this shift. buffer_
        // keeps the original pointer, the one that free needs.
        window_ = buffer_.get() + page / 2;
        clear_window(0);
    }
}

bool origin_stream::refill(input_stream& self) {
    auto& in = static_cast<origin_stream&>(self);
    // Without a buffer the window already reaches the end of the stretch, so there is nothing to
    // fetch.
    if (!in.buffer_ || in.failed_) return false;
    const std::int64_t position = in.window_end_position();
    std::size_t want = buffer_size;
    if (in.length_ >= 0) {
        if (position >= in.length_) return false;
        // With length 70000 the first window asks for 65536 bytes and the second for 4464.
        want = static_cast<std::size_t>(std::min<std::int64_t>(buffer_size, in.length_ - position));
    }
    const std::int64_t got = in.origin_.read_at(in.start_ + position, in.window_, want);
    if (got < 0) {
        // Both a failure and the end return false; only this flag tells them apart.
        in.failed_ = true;
        return false;
    }
    if (got == 0) return false;
    in.set_window(in.window_, static_cast<std::size_t>(got), position + got);
    return true;
}

bool origin_stream::reposition(input_stream& self, std::int64_t position) {
    auto& in = static_cast<origin_stream&>(self);
    if (in.buffer_) {
        // Nothing is read yet: the next refill starts at `position`, and an offset the origin
        // cannot serve shows up only there.
        in.clear_window(position);
    } else {
        const auto size = static_cast<std::int64_t>(in.memory_.size());
        if (position >= size)
            in.clear_window(position);
        else
            in.set_window(in.memory_.data() + position, static_cast<std::size_t>(size - position), size);
    }
    return true;
}

std::size_t member_source::read(unsigned char* buffer, std::size_t size) {
    // Capping at remaining_ keeps the read out of the next entry's header. If the archive is cut
    // off, remaining_ stays above 0.
    const std::size_t got = archive_->read(buffer, std::min(size, remaining_));
    remaining_ -= got;
    return got;
}

}  // namespace tol::library
