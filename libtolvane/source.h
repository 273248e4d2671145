#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "libtolvane/tolvane.h"
#include "platform/byte_stream.h"
#include "platform/input_stream.h"

namespace tol::library {

// Where a reader's bytes come from, by absolute offset. A source that reads
// only forward (a pipe, callbacks without seek) keeps its first bytes, so
// that finding the archive may look at them again, and serves every later
// offset at or after where it stands.
class byte_origin {
public:
    virtual ~byte_origin() = default;

    // Up to `size` bytes at `offset`; fewer only at the end of the data, -1
    // when the read fails (error() then holds errno's value).
    virtual std::int64_t read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) = 0;
    // All the bytes, when they are in memory.
    virtual std::span<const unsigned char> memory() const { return {}; }
    // The length, or -1 when it is unknown.
    virtual std::int64_t size() const = 0;

    int error() const { return error_; }

protected:
    int error_ = 0;
};

class memory_origin final : public byte_origin {
public:
    explicit memory_origin(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::int64_t read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) override;
    std::span<const unsigned char> memory() const override { return bytes_; }
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }

private:
    std::span<const unsigned char> bytes_;
};

// Sequential reads, for a source that cannot be positioned. Offsets count
// from where the source stood when it was opened.
class forward_origin : public byte_origin {
public:
    // What is kept of the start at first: room for a self-extracting stub
    // as the build makes it and its archive header.
    static constexpr std::size_t kept_size = 64 * 1024;

    std::int64_t read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) final;
    std::int64_t size() const override { return -1; }
    // Keeps more of the start, up to `size` bytes, while nothing past what
    // is kept has been read: room for a larger stub. False when a read fails.
    bool keep_start_up_to(std::size_t size);

protected:
    // One read of the underlying source: bytes read, 0 at the end, -1 on a
    // failure (with error_ set).
    virtual std::int64_t read_next(unsigned char* buffer, std::size_t size) = 0;
    // Reads the kept start; called once by the derived constructor.
    bool keep_start();

private:
    std::int64_t read_fully(unsigned char* buffer, std::size_t size);

    std::vector<unsigned char> start_;
    std::int64_t position_ = 0;  // where the next read_next begins
    bool ended_ = false;
};

// A descriptor that pread serves: a regular file, a block device.
class fd_origin final : public byte_origin {
public:
    fd_origin(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    std::int64_t read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) override;
    std::int64_t size() const override { return size_; }

private:
    int fd_;
    std::int64_t size_;
};

class pipe_origin final : public forward_origin {
public:
    explicit pipe_origin(int fd) : fd_(fd) {}
    bool open() { return keep_start(); }

private:
    std::int64_t read_next(unsigned char* buffer, std::size_t size) override;
    int fd_;
};

// Callbacks with seek: read at any offset.
class seekable_io_origin final : public byte_origin {
public:
    seekable_io_origin(const tolvane_io& io, void* opaque);
    std::int64_t read_at(std::int64_t offset, unsigned char* buffer, std::size_t size) override;
    std::int64_t size() const override { return size_; }

private:
    tolvane_io io_;
    void* opaque_;
    std::int64_t size_;
    std::int64_t at_ = -1;  // where the callbacks' position stands, -1 unknown
};

// Callbacks without seek: read forward.
class forward_io_origin final : public forward_origin {
public:
    forward_io_origin(const tolvane_io& io, void* opaque) : io_(io), opaque_(opaque) {}
    bool open() { return keep_start(); }

private:
    std::int64_t read_next(unsigned char* buffer, std::size_t size) override;
    tolvane_io io_;
    void* opaque_;
};

// The archive stream over a stretch of an origin: positions count from
// `start`, and nothing past `start + length` is read (length -1: to the
// end). A failed read ends the data and is remembered.
class origin_stream final : public input_stream {
public:
    static constexpr std::size_t buffer_size = 64 * 1024;

    origin_stream(byte_origin& origin, std::int64_t start, std::int64_t length);
    bool failed() const { return failed_; }
    int error() const { return origin_.error(); }

private:
    static bool refill(input_stream& self);
    static bool reposition(input_stream& self, std::int64_t position);

    byte_origin& origin_;
    std::int64_t start_;
    std::int64_t length_;
    std::span<const unsigned char> memory_;  // the stretch, when the origin is in memory
    struct free_deleter {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    static constexpr std::size_t page = 4096;
    std::unique_ptr<unsigned char, free_deleter> buffer_;
    unsigned char* window_ = nullptr;  // half a page into buffer_
    bool failed_ = false;
};

// A member's data: exactly its stored length from the archive stream, as a
// staged copy of it would deliver.
class member_source final : public byte_source {
public:
    member_source() = default;
    member_source(origin_stream& archive, std::int32_t length)
        : archive_(&archive), remaining_(static_cast<std::size_t>(length)) {}
    std::size_t read(unsigned char* buffer, std::size_t size) override;
    std::size_t remaining() const { return remaining_; }

private:
    origin_stream* archive_ = nullptr;
    std::size_t remaining_ = 0;
};

}  // namespace tol::library
