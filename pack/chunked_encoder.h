#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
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

// A chunk whose fresh code stream is more than this many times smaller than
// the chunk is one of a run that is coded as one stream: on data that
// repetitive a fresh table every chunk would cost more than the table gains
// (plain `yes` output packs to a small part of its chunked size), and coding
// it is fast enough for one thread.
constexpr std::size_t serial_ratio = 64;
// A run whose first chunk repeats with a period up to this many bytes is
// coded periodically (lzw_encoder::set_period).
constexpr unsigned longest_period = 512;

// The encoder of the adaptive policy, fed in pieces like lzw_encoder: the
// input is cut into chunks of `chunk_size` bytes (the last one shorter), each
// chunk is coded by itself with the adaptive policy and left open, and the
// chunks' codes are joined in order into one code stream written to `out`.
// A chunk that coded more than `serial_ratio` times smaller begins a run of
// chunks that is coded again, in the caller's thread, as one stream that
// carries its table from chunk to chunk, and that stream takes the run's
// place; the run goes on while that stream codes each chunk more than
// `serial_ratio` times smaller. Everything
// depends on the input alone, so the stream is the same on any number of
// threads. With worker threads the chunks are coded on them, at most two
// chunks per thread in flight, while the caller's thread copies the input in
// and writes the joined stream out in order; without, the caller codes each
// chunk as it fills. Where memory for a worker and its chunks cannot be had,
// there are fewer workers, down to none.
class chunked_encoder {
public:
    // `before_chunk`, when given, runs on the thread that codes each chunk,
    // before it does: a test makes a worker fail with it.
    explicit chunked_encoder(byte_output& out, std::function<void(std::uint64_t chunk)> before_chunk = {});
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
    struct byte_output_to_codes;

    void add_chunks(std::size_t count);
    bool add_worker();
    // The caller's own encoder and chunk, for coding without workers.
    void make_own_encoder();
    // Stops the workers and drops them and their chunks.
    void release_workers();
    void work(worker& self);
    // Codes a chunk by itself into its codes; failures stay with the chunk.
    void code_chunk(chunk& c, lzw_encoder& encoder, byte_output_to_codes& output, std::uint64_t number);
    void submit();
    void take_joined(chunk& c);
    // Joins the oldest chunk in flight, waiting for it or not; false when it
    // is not coded yet (or there is none).
    bool join_oldest(bool wait);
    // Waits for the chunks being coded and drops the rest.
    void abandon();

    code_stream_joiner joiner_;
    std::uint64_t in_total_ = 0;
    std::size_t in_chunk_ = 0;  // bytes fed into the current chunk, which with workers is chunk `submitted_`
    bool use_workers_ = false;
    unsigned wanted_workers_ = 0;  // for the current stream
    std::function<void(std::uint64_t)> before_chunk_;

    // The stream of a run of repetitive chunks, written into the joiner;
    // made when first needed.
    std::unique_ptr<lzw_encoder> serial_;
    bool in_serial_run_ = false;
    std::uint64_t serial_chunk_bytes_ = 0;  // the run's stream for its last chunk
    // A run takes the next chunk too when it coded its last one more than
    // serial_ratio times smaller.
    bool run_goes_on() const;

    // Without workers: the caller's own encoder of single chunks, and the
    // one chunk it fills.
    std::unique_ptr<lzw_encoder> encoder_;
    std::unique_ptr<byte_output_to_codes> encoder_output_;
    std::unique_ptr<chunk> own_chunk_;
    std::uint64_t coded_here_ = 0;  // chunks of the stream coded so far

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
