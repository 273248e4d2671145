#include "platform/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace tol {

void out_stream::write(const unsigned char* data, std::size_t size) {
    if (!text_) {
        write_raw(data, size);
        return;
    }
#ifndef __OPTIMIZE_SIZE__
    // Line by line straight into the buffer, with one byte kept free for the
    // carriage return that a line feed gains.
    while (size > 0) {
        if (buffer_size - used_ < 2) flush();
        unsigned char* const to = buffer_ + used_;
        const std::size_t n = std::min(size, buffer_size - used_ - 1);
        const auto* line_feed = static_cast<const unsigned char*>(std::memchr(data, '\n', n));
        const std::size_t line = line_feed == nullptr ? n : static_cast<std::size_t>(line_feed - data);
        std::memcpy(to, data, line);
        if (line_feed == nullptr) {
            used_ += n;
        } else {
            to[line] = '\r';
            to[line + 1] = '\n';
            used_ += line + 2;
            ++data;
            --size;
        }
        data += line;
        size -= line;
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
    if (size == 0) return;
    if (size < buffer_size) {
        if (size > buffer_size - used_) flush();
        std::memcpy(buffer_ + used_, data, size);
        used_ += size;
        return;
    }
    // A buffer's worth or more goes straight through after what is buffered:
    // the same bytes in the same order, with no copy of a large block (the
    // decoder's window hands over hundreds of kilobytes at a time), and the
    // buffer's pages left untouched by such blocks.
    flush();
    if (sink_ != nullptr) sink_->write(data, size);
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
