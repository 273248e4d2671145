#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "pack/code_stream_joiner.h"
#include "pack/lzw_encoder.h"

namespace tol::pack {

// The adaptive policy codes a member in chunks of this many bytes, each from
// a fresh table as if a clear code had just been sent, so that the chunks can
// be coded side by side. It is fixed, so that an archive is the same whatever
// the number of threads and whatever the machine.
constexpr std::size_t chunk_size = std::size_t{1} << 20;

// The encoder of the adaptive policy, fed in pieces like lzw_encoder: the
// input is cut into chunks of `chunk_size` bytes (the last one shorter), each
// chunk is coded by itself with the adaptive policy and left open, and the
// chunks' codes are joined in order into one code stream written to `out`.
// With worker threads the chunks are coded on them, at most two chunks per
// thread in flight, while the caller's thread copies the input in and writes
// the joined stream out in order; without, all of it runs in the caller's
// thread, straight from the pieces fed, with no copy of the input.
class chunked_encoder {
public:
    explicit chunked_encoder(byte_output& out);
    chunked_encoder(const chunked_encoder&) = delete;
    chunked_encoder& operator=(const chunked_encoder&) = delete;
    ~chunked_encoder();

    // Starts a new code stream, dropping whatever the current one holds.
    // Worker threads (up to `threads`, and no more than there are chunks in
    // `expected_size` bytes) code it only when it is larger than one chunk
    // and `threads` is more than 1; the stream is the same either way.
    void restart(unsigned threads, std::uint64_t expected_size);

    void feed(std::span<const unsigned char> data);
    // Sends the end code and hands over everything; a failure on a worker
    // thread is thrown here or by feed.
    void finish();

    std::uint64_t bytes_in() const { return in_total_; }
    // Bytes of code stream joined so far: the chunks still being coded are
    // not counted yet.
    std::uint64_t bytes_out() const { return joiner_.bytes_out(); }

private:
    struct chunk;
    struct worker;

    void feed_here(std::span<const unsigned char> data);
    void feed_workers(std::span<const unsigned char> data);
    void start_workers(unsigned count);
    void work(worker& self);
    void submit();
    // Joins the oldest chunk in flight, waiting for it or not; false when it
    // is not coded yet (or there is none).
    bool join_oldest(bool wait);
    // Waits for the chunks being coded and drops the rest.
    void abandon();

    code_stream_joiner joiner_;
    std::uint64_t in_total_ = 0;
    std::size_t in_chunk_ = 0;  // bytes fed into the current chunk, which with workers is chunk `submitted_`
    bool use_workers_ = false;

    // Without workers: the one encoder, writing into the joiner.
    std::unique_ptr<lzw_encoder> encoder_;

    // With workers: chunk k of the stream lives in chunks_[k % chunks_.size()]
    // from the moment the caller starts to fill it until it is joined.
    std::vector<std::unique_ptr<worker>> workers_;
    std::vector<std::unique_ptr<chunk>> chunks_;
    std::mutex mutex_;
    std::condition_variable work_ready_;  // to the workers: a chunk submitted, or stop
    std::condition_variable chunk_done_;  // to the caller
    std::uint64_t submitted_ = 0;  // chunks handed to the workers
    std::uint64_t taken_ = 0;      // chunks a worker has begun
    std::uint64_t joined_ = 0;
    unsigned busy_ = 0;  // workers coding a chunk
    bool stop_ = false;
};

}  // namespace tol::pack
