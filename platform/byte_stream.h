#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>

namespace tol {

// A buffer of `Size` bytes on the heap, for buffers too large for the
// stack. Plain operator new and its sized delete: nothing to construct.
template <std::size_t Size>
struct heap_buffer_delete {
    void operator()(unsigned char* p) const noexcept {
#if __cpp_sized_deallocation
        ::operator delete(p, Size);
#else
        ::operator delete(p);  // clang without -fsized-deallocation
#endif
    }
};
template <std::size_t Size>
using heap_buffer = std::unique_ptr<unsigned char, heap_buffer_delete<Size>>;
template <std::size_t Size>
heap_buffer<Size> make_heap_buffer() {
    return heap_buffer<Size>(static_cast<unsigned char*>(::operator new(Size)));
}

// Where bytes come from: a block read that returns how many bytes it
// delivered, 0 at the end of the data. A failing read counts as the end.
class byte_source {
public:
    virtual std::size_t read(unsigned char* buffer, std::size_t size) = 0;

protected:
    ~byte_source() = default;
};

// Where a buffered output stream drains to. A sink either takes every byte or
// throws fatal_error; a sink that must not stop the run (standard output)
// remembers the failure instead.
class byte_sink {
public:
    virtual void write(const unsigned char* data, std::size_t size) = 0;

protected:
    ~byte_sink() = default;
};

// A buffered output stream with the DOS text-mode rule in one place: in text
// mode every line feed goes out as carriage return and line feed, nothing
// else changes. The per-byte put is inline; the sink is called once per full
// buffer. write() takes a block of any size, as a decoder that keeps its own
// output window hands over what it has decoded: in binary mode a block that
// does not fit tops the buffer up to whole pages, which are drained, the
// block's whole pages go to the sink as they are, and the rest is buffered;
// in text mode it is translated into the buffer 64 bytes at a time
// (copy_with_carriage_returns), not a line at a time. Either way the bytes
// reach the sink in the order they were written, and, but for the last
// write and one that flush() forces, in whole pages.
class out_stream {
public:
    static constexpr std::size_t buffer_size = 64 * 1024;
    static constexpr std::size_t page_size = 4096;
    static_assert(buffer_size % page_size == 0);

    out_stream() = default;
    out_stream(byte_sink& sink, bool text) { attach(sink, text); }
    out_stream(const out_stream&) = delete;
    out_stream& operator=(const out_stream&) = delete;
    // Whatever is still buffered reaches the sink, even when the run is
    // ending with a fatal error; a failure at that point is not reported.
    ~out_stream() { flush_quietly(); }

    void attach(byte_sink& sink, bool text) {
        sink_ = &sink;
        text_ = text;
        used_ = 0;
    }
    // Drains the buffer and forgets the sink; throws if the sink does.
    void detach() {
        flush();
        sink_ = nullptr;
    }
    // The same on the way out of a fatal error: the buffered bytes still go
    // to the sink, and a failure to write them is not reported again.
    void abandon() noexcept {
        flush_quietly();
        sink_ = nullptr;
    }
    bool text() const { return text_; }

    void put(unsigned char c) {
        if (text_ && c == '\n') put_raw('\r');
        put_raw(c);
    }

    void write(const unsigned char* data, std::size_t size);
    void print(std::string_view text) {
        write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    void flush();

private:
    void put_raw(unsigned char c) {
        if (used_ == buffer_size) flush();
        buffer_[used_++] = c;
    }
    void write_raw(const unsigned char* data, std::size_t size);
    void flush_quietly() noexcept;

    byte_sink* sink_ = nullptr;
    bool text_ = false;
    std::size_t used_ = 0;
    unsigned char buffer_[buffer_size];
};

// An in-memory source over bytes that outlive it.
class memory_source final : public byte_source {
public:
    explicit memory_source(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::size_t read(unsigned char* buffer, std::size_t size) override;

private:
    std::span<const unsigned char> bytes_;
};

}  // namespace tol
