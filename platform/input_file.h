#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/file.h"
#include "platform/input_stream.h"

namespace tol {

// The input stream over a descriptor: a file, or a pipe, which is moved
// forward by reading. A failing read counts as the end of the data.
class input_file final : public input_stream {
public:
    // Every read goes through the buffer, large ones included: the system is
    // asked for this much at a time, so that a member's data, which is
    // copied in smaller chunks, takes a fraction of a system call per chunk.
    // Kept within what the peak memory allows.
    static constexpr std::size_t buffer_size = 32 * 1024;

    // The name, which messages show, must outlive the stream.
    explicit input_file(unique_fd fd, std::string_view name = {})
        : input_stream(name, &input_file::refill, &input_file::reposition),
          fd_(std::move(fd)),
          buffer_(make_heap_buffer<buffer_size>()) {}
    input_file(input_file&& other) noexcept;
    input_file& operator=(input_file&& other) noexcept;

    int fd() const { return fd_.get(); }
    // The size of the file when the descriptor is a regular file, which
    // holds its bytes for reading again; nothing for a pipe or a device.
    std::optional<std::int64_t> regular_size() const;
    void close() { fd_.reset(); }

private:
    static bool refill(input_stream& self);
    static bool reposition(input_stream& self, std::int64_t position);

    unique_fd fd_;
    bool positionable_ = true;  // until the descriptor says otherwise
    // On the heap, where a move takes it along with the window into it,
    // and where it keeps the stack small.
    heap_buffer<buffer_size> buffer_;
};

}  // namespace tol
