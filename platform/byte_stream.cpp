#include "platform/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace tol {

void out_stream::write(const unsigned char* data, std::size_t size) {
    if (text_) {
        for (std::size_t i = 0; i < size; ++i) put(data[i]);
        return;
    }
    while (size > 0) {
        if (used_ == buffer_size) flush();
        const std::size_t n = std::min(size, buffer_size - used_);
        std::memcpy(buffer_ + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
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
