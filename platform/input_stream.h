#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tol {

// A forward reader over a window of bytes: the archive stream. The per-byte
// get() is inline and reads from the window; an implementation only refills
// the window and, where it can, repositions what lies behind it.
//
// Positions are absolute offsets from the first byte of the data. Moving past
// the end of the data is allowed; the next read then finds the end. A stream
// that cannot be repositioned (a pipe) is moved forward by reading and
// discarding, and then behaves exactly as a positioned one would. A move that
// cannot be made is a fatal error naming the stream: never a silent stay.
class input_stream {
public:
    input_stream(const input_stream&) = delete;
    input_stream& operator=(const input_stream&) = delete;

    // The next byte, or -1 at the end of the data.
    int get() {
        if (next_ < end_) return *next_++;
        return refill_and_get();
    }
    // Up to `size` bytes; fewer only at the end of the data.
    std::size_t read(unsigned char* buffer, std::size_t size);

    // The bytes that follow, as many as the window holds (refilled when it
    // is used up), without a copy: valid until the stream next moves. Empty
    // at the end of the data. advance() passes over `count` of them.
    std::span<const unsigned char> peek() {
        if (next_ == end_ && (!refill() || next_ == end_)) return {};
        return {next_, static_cast<std::size_t>(end_ - next_)};
    }
    void advance(std::size_t count) { next_ += count; }

    std::int64_t tell() const { return end_position_ - (end_ - next_); }
    // False for a negative position, which no stream has; otherwise moves
    // there or throws fatal_error.
    bool seek(std::int64_t position);
    bool skip(std::int64_t count) { return seek(tell() + count); }

    // The name that messages about this stream show.
    std::string_view name() const { return name_; }

protected:
    // An implementation supplies two callbacks, as libarchive's readers do,
    // rather than virtual functions: the self-extracting stub carries this
    // code, and a virtual table with its type information costs more of the
    // stub's limited size than two pointers.
    //
    // refill makes the bytes that follow the window the new window
    // (set_window) and returns false at the end of the data.
    using refill_function = bool (*)(input_stream& self);
    // reposition moves to `position`, which lies outside the window, so that
    // tell() returns it. It returns false when the stream cannot be
    // repositioned (the caller then reads forward), and throws fatal_error
    // when it can be but the move fails.
    using reposition_function = bool (*)(input_stream& self, std::int64_t position);

    // The name must outlive the stream.
    input_stream(std::string_view name, refill_function refill_with, reposition_function reposition_with)
        : name_(name), refill_(refill_with), reposition_(reposition_with) {}
    input_stream(input_stream&&) = default;
    input_stream& operator=(input_stream&&) = default;
    ~input_stream() = default;

    // The window: `size` bytes at `data`, the last of which sits just before
    // `end_position`.
    void set_window(const unsigned char* data, std::size_t size, std::int64_t end_position) {
        begin_ = next_ = data;
        end_ = data + size;
        end_position_ = end_position;
    }
    void clear_window(std::int64_t position) { set_window(nullptr, 0, position); }
    // Moves the window's pointers to a copy of its bytes at `data`.
    void rebase_window(const unsigned char* data) {
        next_ = data + (next_ - begin_);
        end_ = data + (end_ - begin_);
        begin_ = data;
    }
    std::int64_t window_end_position() const { return end_position_; }
    std::size_t window_size() const { return static_cast<std::size_t>(end_ - begin_); }

    // Throws "Cannot read archive %s: %s\n" with the system's reason.
    [[noreturn]] void fail(int error) const;

private:
    int refill_and_get();
    std::size_t read_past_window(unsigned char* buffer, std::size_t size);

    bool refill() { return refill_(*this); }
    bool reposition(std::int64_t position) { return reposition_(*this, position); }

    std::string_view name_;
    refill_function refill_;
    reposition_function reposition_;
    const unsigned char* begin_ = nullptr;
    const unsigned char* next_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::int64_t end_position_ = 0;  // the position just past the window
};

// An input stream over bytes in memory that outlive it.
class memory_input final : public input_stream {
public:
    explicit memory_input(std::span<const unsigned char> bytes, std::string_view name = "memory");

private:
    static bool reposition(input_stream& self, std::int64_t position);

    std::span<const unsigned char> bytes_;
};

}  // namespace tol
