#include "platform/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/line_feeds.h"

namespace tol {

void out_stream::write(const unsigned char* data, std::size_t size) {
    if (!text_) {
        write_raw(data, size);
        return;
    }
#ifndef TOL_COMPACT_PATHS
    // Straight into the buffer. The buffer is drained only when full, a
    // carriage return and its line feed split over two drains if need be,
    // so that the writes to the sink cover whole pages.
    while (size > 0) {
        if (used_ == buffer_size) flush();
        const line_feed_copy copied =
            copy_with_carriage_returns(data, data + size, buffer_ + used_, buffer_ + buffer_size);
        used_ = static_cast<std::size_t>(copied.out - buffer_);
        size -= static_cast<std::size_t>(copied.in - data);
        data = copied.in;
        // Stopped short of the end: the buffer is full, or has room for the
        // carriage return of the line feed that comes next.
        if (size > 0 && used_ < buffer_size) {
            put_raw('\r');
            put_raw('\n');
            ++data;
            --size;
        }
    }
#else
    while (size > 0) {
        const auto* line_feed = static_cast<const unsigned char*>(std::memchr(data, '\n', size));
        if (line_feed == nullptr) {
            write_raw(data, size);
            return;
        }
        const auto n = static_cast<std::size_t>(line_feed - data);
        write_raw(data, n);
        put_raw('\r');
        put_raw('\n');
        data += n + 1;
        size -= n + 1;
    }
#endif
}

void out_stream::write_raw(const unsigned char* data, std::size_t size) {
    if (size <= buffer_size - used_) {
        if (size > 0) std::memcpy(buffer_ + used_, data, size);
        used_ += size;
        return;
    }
    // A block larger than the room: the buffer is topped up to whole pages
    // and drained, the block's whole pages go straight through, and the rest
    // is kept. Every write to the sink then covers whole pages, which a file
    // takes fastest, and a large block is not copied.
    const std::size_t top = std::min(size, (page_size - used_ % page_size) % page_size);
    std::memcpy(buffer_ + used_, data, top);
    used_ += top;
    data += top;
    size -= top;
    flush();
    const std::size_t whole = size - size % page_size;
    if (whole > 0 && sink_ != nullptr) sink_->write(data, whole);
    data += whole;
    size -= whole;
    std::memcpy(buffer_, data, size);
    used_ = size;
}

void out_stream::flush() {
    // A stream with no sink drops its bytes.
    const std::size_t n = used_;
    used_ = 0;
    if (n > 0 && sink_ != nullptr) sink_->write(buffer_, n);
}

void out_stream::flush_quietly() noexcept {
    try {
        flush();
    } catch (...) {
        // The run is already ending; the first failure has been reported.
    }
}

std::size_t memory_source::read(unsigned char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, bytes_.size());
    if (n > 0) std::memcpy(buffer, bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return n;
}

}  // namespace tol
